// A PEIM whose depex stayed false says what it waits for: each operand with
// its state at the end of the boot, and why the core never found it true.
// The images are made with the image tools, which store any expression, as
// a flash from elsewhere may hold one peisim build would refuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "image/bytes.h"
#include "image/guid.h"
#include "pi_firmware_volume.h"
#include "scenarios/demo_image.h"
#include "tests/support/peisim_command.h"
#include "tools/peisim/commands/commands.h"

namespace {

constexpr const char *kMissing = "99999999-8888-7777-6666-555555555555";
// Installed by the demo's provider PEIM before memory.
constexpr const char *kSamplePpi = "5A3B1C01-7E2D-4F60-9A11-2C3D4E5F6001";
constexpr const char *kStallPeimFile = "6B4C2D22-8F3E-4071-AB22-3D4E5F607122";

struct Case {
  const char *name;  // the PEIM's user-interface name
  std::string depex;
  std::string why;
  std::string expression;  // a part of the annotated expression, or empty
};

TEST(DepexExplanation, EachPeimThatNeverRanSaysWhatItsDepexWaitsFor) {
  std::optional<std::string> dir = scenarios::sampleModuleDir();
  ASSERT_TRUE(dir.has_value());
  const std::string missing = std::string("PUSH ") + kMissing;
  const Case cases[] = {
      {"WaitsForNothingThere", missing + " END", std::string("waiting for ") + kMissing + " (never installed)", ""},
      {"WaitsForOneOfTwo", std::string("PUSH ") + kSamplePpi + " " + missing + " AND END",
       std::string("waiting for ") + kMissing + " (never installed)", std::string(kSamplePpi) + ") (installed)"},
      {"FalseByItsNot", std::string("PUSH ") + kSamplePpi + " NOT END", "false with its operands as they are",
       "(installed) NOT END"},
      {"AfterAFileElsewhere", std::string("AFTER ") + kMissing + " END",
       std::string("AFTER ") + kMissing + " (not in this volume): a PEI depex has no AFTER, so the core finds it false",
       ""},
      {"BeforeANeighbour", std::string("BEFORE ") + kStallPeimFile + " END",
       std::string("BEFORE ") + kStallPeimFile +
           " (in this volume): a PEI depex has no BEFORE, so the core finds it false",
       ""},
      {"TwoLeftAtEnd", "TRUE TRUE END",
       "malformed, so the core finds it false: word 3: END needs exactly one operand left, and 2 are there", ""},
  };
  uint32_t serial = 0;
  scenarios::BootVolumeEdit edit = [&](image::Volume &boot, std::vector<scenarios::ModuleFile> &modules) {
    for (const Case &c : cases) {
      EFI_GUID guid = image::parseGuid("0DE9E000-0000-4000-8000-00000000000" + std::to_string(serial++));
      scenarios::DemoModule module{guid, "idle", c.name, EFI_FV_FILETYPE_PEIM, scenarios::Form::kTe, c.depex.c_str()};
      boot.files.push_back(scenarios::moduleFile(module, *dir, modules));
    }
  };
  const std::string path = test::uniqueTempPath("depex.bin");
  image::writeFile(path, scenarios::buildDemoImage(*dir, edit).flash);
  std::string out = test::runPeisimCommand(peisim::addBootCommand, "boot", {path, "--json"});
  std::filesystem::remove(path);
  nlohmann::json boot = nlohmann::json::parse(out);
  std::map<std::string, nlohmann::json> never;
  for (const nlohmann::json &peim : boot["dispatch"]["never_started"]) never[peim["file"].value("name", "")] = peim;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(never.contains(c.name)) << "it never ran";
    const nlohmann::json &depex = never[c.name]["depex"];
    ASSERT_TRUE(depex.is_object()) << never[c.name];
    EXPECT_EQ(depex["why"], c.why);
    if (!c.expression.empty()) {
      EXPECT_NE(depex["expression"].get<std::string>().find(c.expression), std::string::npos) << depex["expression"];
    }
  }
  EXPECT_EQ(never["WaitsForOneOfTwo"]["depex"]["operands"][0]["state"], "installed");
  EXPECT_EQ(never["WaitsForOneOfTwo"]["depex"]["operands"][1]["state"], "never installed");
}

}  // namespace
