// `peisim cmos`: the chip and the CMOS manager after each of N boots, in
// JSON and as text, with the chip kept across the boots and in a file.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "board/board.h"
#include "board/memory_map.h"
#include "image/bytes.h"
#include "scenarios/demo_image.h"
#include "tests/support/first_boot_flash.h"
#include "tests/support/peisim_command.h"
#include "tools/peisim/commands/commands.h"

namespace {

using nlohmann::json;

std::string runCmos(const std::vector<std::string> &arguments) {
  return test::runPeisimCommand(peisim::addCmosCommand, "cmos", arguments);
}

class CmosCommand : public testing::Test {
 protected:
  void TearDown() override {
    if (!path_.empty()) std::filesystem::remove(path_);
    board::Board::instance().restoreFactoryClock();
  }
  std::string path_;
};

std::set<std::string> bits(const json &boot) {
  std::set<std::string> names;
  for (const json &name : boot["manager"]["status"]["bits"]) names.insert(name.get<std::string>());
  return names;
}

// Registers of the managed range a boot changed.
std::set<int> managedChanges(const json &boot) {
  std::set<int> registers;
  for (const json &change : boot["changed"]) {
    int reg = change["register"];
    if (reg >= 0x40 && reg <= 0xBF) registers.insert(reg);
  }
  return registers;
}

TEST_F(CmosCommand, TheDemoBoardKeepsItsChipAndOnlyStoresTheManagersAddress) {
  json out = json::parse(runCmos({"--boots", "2", "--json"}));
  ASSERT_EQ(out["boots"].size(), 2u);
  for (const json &boot : out["boots"]) {
    SCOPED_TRACE(boot["boot"].dump());
    ASSERT_FALSE(boot["manager"].is_null());
    std::set<std::string> names = bits(boot);
    for (const char *name : {"VALID", "INSTALLED", "USABLE", "BSP", "MEMORY"}) EXPECT_TRUE(names.count(name)) << name;
    for (const char *name : {"FIRST_BOOT", "DEFAULTS_LOADED", "BUFFERED", "BAD_CHECKSUM", "POWER_LOST"}) {
      EXPECT_FALSE(names.count(name)) << name;
    }
    EXPECT_EQ(boot["manager"]["address_in_cmos"], boot["manager"]["address"]);
    EXPECT_GE(boot["manager"]["address"].get<uint32_t>(), board::kPermanentRamBase);
    EXPECT_FALSE(boot["manager"]["hob"].is_null());
    EXPECT_EQ(boot["manager"]["checksum"], json({{"computed", 0}, {"stored", 0}}));
    EXPECT_EQ(boot["manager"]["persistent"].size(), 25u) << "the registers other owners hold";
    EXPECT_EQ(boot["manager"]["no_checksum"].size(), 103u);
  }
  // The fresh chip fails the data store's check byte (item 2 reads 0), so
  // the first boot also reloads the store's items and logs the reload in
  // slot 1; of the manager's own registers only the address changes.
  EXPECT_EQ(managedChanges(out["boots"][0]), (std::set<int>{0x42, 0x43, 0x44, 0x45, 0x64, 0x69, 0x6A, 0x6F, 0x79}));
  EXPECT_EQ(out["boots"][0]["cmos"][0x6F], 0x5A) << "the store's reload mark";
  EXPECT_TRUE(managedChanges(out["boots"][1]).empty()) << "the store finds its mark and reloads nothing";
  EXPECT_EQ(out["boots"][0]["clock"]["time"], "2025-01-01 00:00:00") << "the reload spares the century";
  EXPECT_EQ(out["boots"][0]["clock"]["valid"], true);
}

TEST_F(CmosCommand, ABoardOnItsFirstBootLoadsTheDefaultsEveryBoot) {
  std::optional<std::string> dir = scenarios::sampleModuleDir();
  if (!dir) GTEST_SKIP() << "built without the sample modules";
  path_ = test::uniqueTempPath("flash.bin");
  image::writeFile(path_, test::withErasedNvram(scenarios::buildDemoImage(*dir).flash));
  json out = json::parse(runCmos({path_, "--boots", "3", "--json"}));
  for (const json &boot : out["boots"]) {
    SCOPED_TRACE(boot["boot"].dump());
    std::set<std::string> names = bits(boot);
    EXPECT_TRUE(names.count("FIRST_BOOT"));
    EXPECT_TRUE(names.count("DEFAULTS_LOADED"));
    EXPECT_EQ(boot["cmos"][0x48], 0x01);
    EXPECT_EQ(boot["cmos"][0x6F], 0x5A) << "the data store's mark; the manager's defaults leave it";
    EXPECT_EQ(boot["cmos"][0x69], 0x9D) << "the reload's record, which no later boot's defaults clear";
    EXPECT_EQ(boot["cmos"][0x79], 0x7F);
    EXPECT_EQ(boot["cmos"][0x89], 0x0A);
  }
  // Boot 1: the data store's reload of its items, the manager's defaults
  // of its own registers, and the reload's error record in slot 1 (0x69).
  // Later boots load the same defaults again and change nothing else.
  EXPECT_EQ(managedChanges(out["boots"][0]),
            (std::set<int>{0x42, 0x43, 0x44, 0x45, 0x46, 0x48, 0x64, 0x69, 0x6A, 0x6F, 0x79, 0x89}));
  std::set<int> second = managedChanges(out["boots"][1]);
  for (int reg = 0x42; reg <= 0x45; reg++) second.erase(reg);  // the address moves: boot 1 made more HOBs
  EXPECT_TRUE(second.empty());
  EXPECT_TRUE(managedChanges(out["boots"][2]).empty()) << "the same defaults again";

  std::map<int, json> tokens;
  for (const json &token : out["boots"][2]["tokens"]) tokens[token["token"]] = token;
  EXPECT_EQ(tokens.size(), 31u) << "the width-0 values are not tokens";
  EXPECT_EQ(tokens[0x1233]["value"], 1);
  EXPECT_EQ(tokens[0x1233]["use"], "first-boot latch");
  EXPECT_EQ(tokens[0x8200]["use"], "checksum, high byte");
  EXPECT_EQ(tokens[0x8378]["register"], 0x6F);
  EXPECT_EQ(tokens[0x8378]["value"], 0x5A);
}

TEST_F(CmosCommand, ADeadBatteryInTheFileSendsTheManagerToItsImageAndTheFileKeepsTheResult) {
  path_ = test::uniqueTempPath("cmos.bin");
  image::Bytes bytes(256, 0);
  bytes[0x0A] = 0x26;
  bytes[0x0B] = 0x02;  // BCD, 24-hour; register D's bit 7 clear: the battery is dead
  image::writeFile(path_, bytes);
  json out = json::parse(runCmos({"--cmos", path_, "--boots", "2", "--json"}));
  for (const json &boot : out["boots"]) {
    std::set<std::string> names = bits(boot);
    EXPECT_TRUE(names.count("BUFFERED"));
    EXPECT_TRUE(names.count("POWER_LOST"));
    EXPECT_FALSE(names.count("USABLE"));
    EXPECT_NE(boot["manager"]["address_in_cmos"], boot["manager"]["address"]);
  }
  EXPECT_FALSE(out["boots"][0]["changed"].empty()) << "the power-on lost the chip";
  // Its clock counts garbage, which reads as no time at all.
  EXPECT_EQ(out["boots"][0]["clock"]["valid"], false) << out["boots"][0]["clock"].dump();
  image::Bytes saved = image::readFile(path_);
  {
    const std::string copy = test::uniqueTempPath("dead.cmos");
    image::writeFile(copy, saved);
    std::string text = runCmos({"--cmos", copy});
    std::filesystem::remove(copy);
    EXPECT_NE(text.find("  Clock     not a valid time: seconds to century read "), std::string::npos) << text;
  }
  ASSERT_EQ(saved.size(), 256u);
  EXPECT_EQ(json(saved), out["boots"][1]["cmos"]);

  // A good battery again, and no power failure latched in this run. The
  // dead boots' garbage failed the data store's check, and its reload
  // rebuilt the store's own items; the manager's registers kept their
  // garbage, so the manager finds its checksum bad and loads its defaults.
  saved[0x0D] = 0x80;
  image::writeFile(path_, saved);
  json again = json::parse(runCmos({"--cmos", path_, "--json"}));
  const json &boot = again["boots"][0];
  std::set<std::string> names = bits(boot);
  EXPECT_TRUE(names.count("USABLE"));
  EXPECT_TRUE(names.count("DEFAULTS_LOADED"));
  for (const char *name : {"BAD_CHECKSUM", "BUFFERED", "POWER_LOST"}) EXPECT_FALSE(names.count(name)) << name;
  EXPECT_EQ(boot["manager"]["checksum"]["stored"], 0);
  EXPECT_EQ(boot["manager"]["address_in_cmos"], boot["manager"]["address"]);
  EXPECT_EQ(boot["cmos"][0x6F], 0x5A) << "the store's reload mark";
  EXPECT_EQ(boot["cmos"][0x89], 0x0A) << "the manager's own default";
}

TEST_F(CmosCommand, TextShowsEachBootThenTheBytesAndTheNamedTokens) {
  std::string text = runCmos({"--boots", "2"});
  for (const char *line :
       {"Boot 1 of 2: ", "  Clock     2025-01-01 00:00:00 (BCD, 24-hour)", ": INSTALLED VALID MEMORY ",
        "  Bytes changed: 10", "    0x42      0x00    0x50   0x8210 (manager address, byte 1 of 4)", "Boot 2 of 2: ",
        // The second boot clears the capsule marker the first one set.
        "  Bytes changed: 1", "    0xF4      0x01    0x00", "CMOS after boot 2", "  0x60  00 00",
        "  0x8200  0x40      7:0   0x00   checksum, high byte", "  0x1233  0x46      3     0x00   first-boot latch"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

TEST_F(CmosCommand, RefusesABootCountOutsideItsRange) {
  EXPECT_THROW(runCmos({"--boots", "0"}), CLI::ParseError);
  EXPECT_THROW(runCmos({"--boots", "many"}), CLI::ParseError);
}

}  // namespace
