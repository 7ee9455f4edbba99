// The table of scenarios: each file of files/ is played on the demo image
// and must meet its own expectations, which name the bytes of every owner
// after every boot. And the faults a scenario file can have.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "board/board.h"
#include "image/bytes.h"
#include "scenarios/demo_image.h"
#include "scenarios/scenario.h"
#include "scenarios/scenario_run.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFiles = fs::path(__FILE__).parent_path() / "files";

const scenarios::DemoImage &demo() {
  static scenarios::DemoImage image = [] {
    std::optional<std::string> dir = scenarios::sampleModuleDir();
    if (!dir) throw std::runtime_error("built without the sample modules");
    return scenarios::buildDemoImage(*dir);
  }();
  return image;
}

class ScenarioFiles : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { board::Board::instance().restoreFactoryClock(); }
  void TearDown() override { board::Board::instance().restoreFactoryClock(); }
};

TEST_P(ScenarioFiles, EveryBootMeetsItsExpectationsForEveryOwner) {
  scenarios::Scenario scenario = scenarios::readScenarioFile((kFiles / GetParam()).string());
  board::Board &board = board::Board::instance();
  std::vector<scenarios::BootOutcome> outcomes = scenarios::runScenario(
      scenario, board, {.flash = demo().flash, .boot_volume = static_cast<uint32_t>(demo().boot_volume)});
  ASSERT_EQ(outcomes.size(), scenario.boots.size());
  for (const scenarios::BootOutcome &outcome : outcomes) {
    SCOPED_TRACE(outcome.boot->name);
    EXPECT_EQ(outcome.end, board::BootEnd::kHandedOff);
    for (const std::string &unmet : outcome.unmet) ADD_FAILURE() << unmet;
    // The file says what each owner holds, not only what the scenario is about.
    std::set<CMOS_OWNER> named;
    for (const scenarios::CmosExpectation &expect : outcome.boot->expect.cmos) named.insert(expect.owner);
    for (CMOS_OWNER owner : {CMOS_OWNER::DataStore, CMOS_OWNER::ErrorLog, CMOS_OWNER::CmosManager, CMOS_OWNER::Clock,
                             CMOS_OWNER::CapsuleMarker, CMOS_OWNER::ControllerByte}) {
      EXPECT_TRUE(named.count(owner)) << "no expectation for the " << scenarios::ownerName(owner);
    }
  }
}

std::vector<std::string> scenarioFiles() {
  std::vector<std::string> names;
  for (const fs::directory_entry &entry : fs::directory_iterator(kFiles)) {
    if (entry.path().extension() == ".toml") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

INSTANTIATE_TEST_SUITE_P(Table, ScenarioFiles, testing::ValuesIn(scenarioFiles()),
                         [](const testing::TestParamInfo<std::string> &info) {
                           return fs::path(info.param).stem().string();
                         });

TEST(ScenarioFile, AFaultNamesItsLineAndWhatIsWrong) {
  struct Case {
    const char *text;
    const char *message;
  };
  const Case cases[] = {
      {"name = \"no boots\"\n", "a scenario needs at least one [[boot]]"},
      {"[[boot]]\nevents = [\"battery-pulled\"]\n", "test.toml:2:"},
      {"[[boot]]\nprocessor = \"second\"\n", "test.toml:2:"},
      {"[[boot]]\nboot-mode = \"s5\"\n", "unknown boot mode \"s5\""},
      {"[[boot]]\nevents = [\"power-kept\"]\nreset = \"cold\"\n",
       "test.toml:3:9: a cold reset cannot keep the power on"},
      {"[[boot]]\nvolts = 3\n", "test.toml:2:1: unknown field \"volts\""},
      {"[[boot]]\n[boot.expect]\nerror-log = { 0x6F = 0x5A }\n",
       "test.toml:3:15: register 0x6F holds no bits of the error-log's"},
      {"[[boot]]\n[boot.expect]\ndata-store = { 0x100 = 1 }\n", "is no CMOS register"},
      {"[[boot]]\n[boot.expect]\nbattery = true\n", "unknown field \"battery\""},
      {"[[boot]]\nchip = { 0x6F = 0x1FF }\n", "expected an integer from 0 to 255"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    try {
      scenarios::parseScenario(c.text, "test.toml");
      ADD_FAILURE() << "parsed";
    } catch (const image::ImageError &error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

TEST(ScenarioFile, ABootTakesItsEventsAndSettings) {
  scenarios::Scenario scenario = scenarios::parseScenario(R"(
name = "settings"
[[boot]]
events = ["battery-removed", "power-kept"]
processor = "application"
boot-mode = "s3"
capsule = 7
chip = { 0x20 = 1 }
[boot.expect]
latch = true
manager = { 0x49 = 2 }
[[boot]]
reset = "warm"
)",
                                                          "test.toml");
  ASSERT_EQ(scenario.boots.size(), 2u);
  const scenarios::ScenarioBoot &first = scenario.boots[0];
  EXPECT_EQ(first.name, "boot 1");
  EXPECT_EQ(first.events,
            (std::vector<scenarios::Event>{scenarios::Event::kBatteryRemoved, scenarios::Event::kPowerKept}));
  EXPECT_FALSE(first.power_cycle);
  EXPECT_EQ(first.processor, board::Processor::kApplication);
  EXPECT_EQ(first.boot_mode, "s3");
  EXPECT_EQ(first.capsule, 7u);
  EXPECT_EQ(first.chip, (std::vector<std::pair<uint16_t, uint8_t>>{{0x20, 1}}));
  EXPECT_EQ(first.expect.latch, true);
  ASSERT_EQ(first.expect.cmos.size(), 1u) << "register 0x49 is the manager's: no field names it";
  EXPECT_FALSE(scenario.boots[1].power_cycle);
}

}  // namespace
