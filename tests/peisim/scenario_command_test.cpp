// `peisim scenario`: what each boot of a scenario left, as the command shows
// it, where the scenario runner's outcome holds more than the chip: the
// error log's overflow item, which a full log's next record goes to.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "board/board.h"
#include "tests/support/peisim_command.h"
#include "tools/peisim/commands/commands.h"

namespace {

// A reload (the check byte damaged) over an error log whose three slots
// hold records, then a boot that finds the mark.
constexpr const char *kFullLogReload = R"(name = "a reload with the error log full"
[[boot]]
name = "all three slots used"
chip = { 0x6F = 0x13, 0x69 = 0x4A, 0x6B = 0x11, 0x6D = 0x22 }
[[boot]]
name = "the mark found"
)";

TEST(ScenarioCommand, AReloadOverAFullErrorLogShowsItsRecordInTheOverflow) {
  const std::string path = test::uniqueTempPath("full-log.toml");
  std::ofstream(path) << kFullLogReload;
  nlohmann::json out =
      nlohmann::json::parse(test::runPeisimCommand(peisim::addScenarioCommand, "scenario", {path, "--json"}));
  std::string text = test::runPeisimCommand(peisim::addScenarioCommand, "scenario", {path});
  std::filesystem::remove(path);
  board::Board::instance().restoreFactoryClock();

  ASSERT_EQ(out["boots"].size(), 2u);
  const nlohmann::json &reload = out["boots"][0]["error_log"];
  for (size_t slot = 0; slot < 3; slot++) EXPECT_FALSE(reload["slots"][slot]["free"]) << slot;
  EXPECT_EQ(reload["overflow"], "9D00") << "the reload's own record, CMOS_DEFAULTS_LOADED's";
  EXPECT_TRUE(out["boots"][1]["error_log"]["overflow"].is_null())
      << "written items are the next phase's to keep: the next boot finds none";
  EXPECT_NE(text.find("  Error log: slot 1 0x4A 0x00, slot 2 0x11 0x00, slot 3 0x22 0x00, overflow 9D00; "),
            std::string::npos)
      << text;
}

}  // namespace
