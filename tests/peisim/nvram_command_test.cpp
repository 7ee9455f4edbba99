// `peisim nvram`: the variables of a flash image as the read-only variable
// PPI sees them after hook list A up to the data store and NvramPeiInit, and
// one variable's data. The search order follows the data store's verdict on
// CMOS, as in a boot.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "image/flash.h"
#include "image/hex_text.h"
#include "image/nvram/nvram_copy.h"
#include "platform/cmos_map.h"
#include "scenarios/demo_image.h"
#include "tests/support/peisim_command.h"
#include "tools/peisim/commands/commands.h"
#include "variables/data_store.h"

namespace {

std::string runNvram(const std::vector<std::string> &arguments) {
  return test::runPeisimCommand(peisim::addNvramCommand, "nvram", arguments);
}

// A CMOS file as a board leaves it once its setup screen has loaded the
// defaults and said so: the data store trusts it, and nothing asks the
// variable service for defaults.
const std::string &trustedCmos() {
  struct TempFile {
    std::string path;
    ~TempFile() { std::filesystem::remove(path); }
  };
  static const TempFile file{[] {
    std::string cmos = test::uniqueTempPath("trusted-cmos.bin");
    std::string scenario = test::uniqueTempPath("setup-done.toml");
    std::ofstream(scenario)
        << "name = \"setup done\"\n[[boot]]\nname = \"first boot\"\n[[boot]]\nname = \"after setup\"\n"
        << "chip = { " << image::hexText(CMOS_CHECK_REGISTER, 2) << " = " << image::hexText(CMOS_ITEM_GOOD, 2)
        << " }\n";
    test::runPeisimCommand(peisim::addScenarioCommand, "scenario", {scenario, "--cmos", cmos});
    std::filesystem::remove(scenario);
    return cmos;
  }()};
  return file.path;
}

class NvramCommand : public testing::Test {
 protected:
  // A flash holding the demo board's NVRAM store and nothing else.
  void writeDemoNvram() {
    image::FlashImage flash;
    const uint64_t size = image::kNvramBackupAddress + image::kNvramCopySize - image::kNvramMainAddress;
    flash.place(image::kNvramMainAddress, scenarios::demoFlashRegion(image::kNvramMainAddress, size));
    write(flash);
  }
  void write(const image::FlashImage &flash) {
    path_ = test::uniqueTempPath("nvram.bin");
    image::writeFile(path_, flash.bytes());
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_;
};

TEST_F(NvramCommand, JsonShowsTheDemoStoreThroughThePpi) {
  writeDemoNvram();
  nlohmann::json out = nlohmann::json::parse(runNvram({path_, "--json", "--cmos", trustedCmos()}));
  EXPECT_EQ(out["command"], "nvram");
  EXPECT_EQ(out["copy_in_use"], 0xFFA00000u);
  EXPECT_EQ(out["other_copy"], 0xFFA20000u);
  EXPECT_EQ(out["mode"], 0);
  EXPECT_EQ(out["search_order"], nlohmann::json::array({"NVRAM", "StdDefaults"}));
  ASSERT_EQ(out["copies"].size(), 2u);
  EXPECT_EQ(out["copies"][0]["state_text"], "data valid, header valid, header construction");
  std::map<std::string, nlohmann::json> variables;
  for (const auto &variable : out["variables"]) variables[variable["name"]] = variable;
  ASSERT_TRUE(variables.count("Setup"));
  EXPECT_EQ(variables["Setup"]["size"], 3504);
  EXPECT_EQ(variables["Setup"]["store"], "NVRAM");
  EXPECT_EQ(variables["Setup"]["vendor"]["name"], "SETUP_VARIABLE");
  EXPECT_EQ(variables["Lang"]["attributes_text"], "NV+BS+RT");
  EXPECT_EQ(variables["BootState"]["store"], "StdDefaults") << "only the default set holds it";
  EXPECT_EQ(variables["MonotonicCounter"]["size"], 4) << "the board has booted before";
  EXPECT_EQ(variables.size(), 6u) << "the default set's Setup and Timeout are shadowed";
}

// A fresh chip is a first boot: the data store reloads CMOS and asks for the
// defaults, so the standard set answers before the NVRAM copy.
TEST_F(NvramCommand, AFirstBootSearchesTheStandardDefaultsFirst) {
  writeDemoNvram();
  nlohmann::json out = nlohmann::json::parse(runNvram({path_, "--json"}));
  EXPECT_EQ(out["mode"], NVRAM_LOCATION_DEFAULTS_FIRST);
  EXPECT_EQ(out["search_order"], nlohmann::json::array({"StdDefaults", "NVRAM"}));
  std::map<std::string, nlohmann::json> variables;
  for (const auto &variable : out["variables"]) variables[variable["name"]] = variable;
  EXPECT_EQ(variables["Setup"]["store"], "StdDefaults");
  EXPECT_EQ(variables["Lang"]["store"], "NVRAM") << "only the copy holds it";
}

TEST_F(NvramCommand, GetPrintsTheCurrentDataOfOneVariable) {
  writeDemoNvram();
  nlohmann::json timeout =
      nlohmann::json::parse(runNvram({path_, "--get", "Timeout", "--json", "--cmos", trustedCmos()}))["variable"];
  EXPECT_EQ(timeout["data"], "0500") << "the last update of its chain";
  EXPECT_EQ(timeout["store"], "NVRAM");
  std::string text = runNvram({path_, "--get", "Lang", "--guid", "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"});
  EXPECT_NE(text.find("  0000: 65 6E 67 00"), std::string::npos) << text;
  EXPECT_THROW(runNvram({path_, "--get", "Lang", "--guid", "00000000-0000-0000-0000-000000000000"}),
               std::runtime_error);
  EXPECT_THROW(runNvram({path_, "--get", "Nothing"}), std::runtime_error);
}

TEST_F(NvramCommand, AnErasedFlashHasNoStoreToSearch) {
  // An image with nothing placed in it is still accepted as a flash. The result is an empty
  // listing, not an error.
  write(image::FlashImage());
  nlohmann::json out = nlohmann::json::parse(runNvram({path_, "--json"}));
  EXPECT_EQ(out["mode"], NVRAM_LOCATION_STORE_IGNORED);
  EXPECT_TRUE(out["search_order"].empty());
  EXPECT_TRUE(out["variables"].empty());
  std::string text = runNvram({path_});
  EXPECT_NE(text.find("no store"), std::string::npos) << text;
}

TEST(NvramCommandDemo, WithoutAFlashItShowsTheDemoImagesStore) {
  nlohmann::json out = nlohmann::json::parse(runNvram({"--json", "--cmos", trustedCmos()}));
  EXPECT_EQ(out["input"], "demo");
  EXPECT_EQ(out["search_order"], nlohmann::json::array({"NVRAM", "StdDefaults"}));
  EXPECT_FALSE(out["variables"].empty());
}

TEST_F(NvramCommand, FilesThatAreNoFlashAreClearErrors) {
  // This image differs from the accepted one in the erased-flash test by its constructor argument
  // alone, and it is refused before any listing.
  write(image::FlashImage(0x800000));
  EXPECT_THROW(runNvram({path_}), image::ImageError);
  EXPECT_THROW(runNvram({"/nonexistent/flash.bin"}), image::ImageError);
  // --guid qualifies --get and is an error without it. The file is the one refused above with
  // ImageError, so getting ParseError shows that the arguments are checked before the image.
  EXPECT_THROW(runNvram({path_, "--guid", "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"}), CLI::ParseError);
}

}  // namespace
