// The views of one boot besides its summary: the conventional log, the
// outcome alone, and the memory map, which the report page draws too.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/peisim_command.h"
#include "tools/peisim/commands/commands.h"

namespace {

using nlohmann::json;

// Runs the boot command and checks what it prints in each form: JSON, full text log and quiet
// outcome. Tests that need structure share one parsed JSON document, while the text forms run
// boots of their own. The text log is then searched for each event text of the shared JSON, so two
// runs of the demo boot must produce the same texts.
std::string boot(const std::vector<std::string> &arguments) {
  return test::runPeisimCommand(peisim::addBootCommand, "boot", arguments);
}

// The local static boots on the first call and hands later calls the same document. On a const
// json, operator[] with an absent key or index is undefined rather than an insertion, so sizes are
// asserted before elements are used.
const json &demoJson() {
  static const json out = json::parse(boot({"--json"}));
  return out;
}

TEST(BootLog, OneLineForEachEventInTheOrderTheyHappened) {
  const json &log = demoJson()["log"];
  ASSERT_GT(log.size(), 50u);
  EXPECT_EQ(log.front()["kind"], "entry");
  EXPECT_EQ(log.back()["kind"], "end");
  std::vector<std::string> kinds;
  size_t previous = 0;
  for (size_t i = 0; i < log.size(); i++) {
    size_t sequence = log[i]["sequence"];
    // Equal numbers pass, so lines may share a sequence; only a step backwards fails.
    EXPECT_GE(sequence, previous) << log[i]["text"];
    previous = sequence;
    kinds.push_back(log[i]["kind"]);
    if (log[i]["kind"] == "load") {
      ASSERT_LT(i + 1, log.size());
      EXPECT_EQ(log[i + 1]["kind"], "symbols") << "each load is followed by its debugger line";
      // rfind with position 0 can match only at the start, so this is a prefix test that includes
      // the two-space indent.
      EXPECT_EQ(log[i + 1]["text"].get<std::string>().rfind("  add-symbol-file ", 0), 0u);
    }
    // A status code's outputs sit under it.
    if (log[i]["kind"] == "post-code" && i > 0 && log[i]["depth"] == 1) {
      EXPECT_EQ(log[i - 1]["kind"], "status-code");
    }
  }
  // Gives the index of the kind's first line, or kinds.size() when it never occurs. A missing
  // left-hand kind therefore fails its comparison, and the last check uses kinds.size() itself to
  // ask only that a reinstall happened.
  auto first = [&](const std::string &kind) { return std::find(kinds.begin(), kinds.end(), kind) - kinds.begin(); };
  EXPECT_LT(first("ppi"), first("pass")) << "the core's own PPIs come before dispatch";
  EXPECT_LT(first("notify-registered"), first("notify"));
  EXPECT_LT(first("start"), first("return"));
  EXPECT_LT(first("memory"), first("switch")) << "memory installed, then the switch";
  EXPECT_LT(first("switch"), first("dispatch-end"));
  EXPECT_LT(first("reinstall"), static_cast<long>(kinds.size())) << "the loaded-image PPI is reinstalled per load";
}

TEST(BootLog, TheTextLogEndsWithTheTemporaryRamHobsAndPeimsThatNeverRan) {
  std::string text = boot({"--log"});
  size_t at = 0;
  for (const char *part : {"Boot log:",
                           "SEC hands off: boot firmware volume 0xFFF00000",
                           "Install PPI LOADED_IMAGE_PPI",
                           "Dispatch pass 1",
                           "Loading SecurityPeim",
                           "add-symbol-file ",
                           "Start SecurityPeim",
                           "returned EFI_SUCCESS",
                           "Install PEI memory at 0x50000000, 0x8000000 (134217728)",
                           "Switch to permanent memory: new stack 0x500FFFF0",
                           "Dispatch ended after 3 passes",
                           "Status code: progress code 0x03021001",
                           "POST code 0x4F",
                           "Loading DxeCore",
                           "Boot ended: handed off to the DXE core",
                           "Temporary RAM before memory:",
                           "HOB list at 0x",
                           "PHIT",
                           "PEIMs that never ran:",
                           "DeferredPeim (6B4C2D04-8F3E-4071-AB22-3D4E5F607104): deferred by security"}) {
    size_t found = text.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part << "\n" << text;
    // The next search starts at this match, so the parts must appear in the listed order, with
    // other text allowed between them.
    at = found;
  }
  for (const json &line : demoJson()["log"]) {
    EXPECT_NE(text.find(line["text"].get<std::string>()), std::string::npos) << line["text"];
  }
}

TEST(BootViews, QuietPrintsOnlyTheOutcomeAndThePostCodes) {
  EXPECT_EQ(boot({"--quiet"}), "Boot ended: handed off to the DXE core\nPOST codes: 0x10 0x2B 0x2E 0x4F 0x60\n");
  // Each pair of the three view options is refused while the command line is parsed.
  EXPECT_THROW(boot({"--quiet", "--json"}), CLI::ParseError);
  EXPECT_THROW(boot({"--log", "--quiet"}), CLI::ParseError);
  EXPECT_THROW(boot({"--log", "--json"}), CLI::ParseError);
}

TEST(BootViews, TheMemoryMapCoversEachRamInAddressOrder) {
  const json &map = demoJson()["memory_map"];
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[0]["name"], "temporary RAM");
  EXPECT_EQ(map[1]["name"], "permanent RAM");
  for (const json &ram : map) {
    uint64_t start = ram["start"], end = start + ram["size"].get<uint64_t>();
    // End of the last depth-0 part, at first the start of the RAM. After a part at 0x1000 of size
    // 0x400 it is 0x1400: a next part at 0x1400 or 0x1500 passes, one at 0x13FF overlaps and
    // fails. Gaps are allowed.
    uint64_t covered = start;
    uint64_t part_start = 0, part_end = 0;
    for (const json &region : ram["regions"]) {
      uint64_t from = region["start"], to = from + region["size"].get<uint64_t>();
      // Deeper regions are held against the latest depth-0 part, so a part has to be listed before
      // what lies inside it.
      if (region["depth"] == 0) {
        EXPECT_GE(from, covered) << region["name"] << ": parts do not overlap";
        EXPECT_LE(to, end) << region["name"];
        covered = to;
        part_start = from;
        part_end = to;
      } else {
        EXPECT_GE(from, part_start) << region["name"] << " lies inside its part";
        EXPECT_LE(to, part_end) << region["name"];
      }
    }
  }
  // The deepest use of the first stack is the boot's own figure.
  for (const json &region : map[0]["regions"]) {
    if (region["kind"] == "stack-used") {
      EXPECT_EQ(region["size"], demoJson()["temporary_ram"]["stack_bytes_used"]);
    }
  }
  // Every image copied into memory shows in the page allocations.
  size_t copies = 0, shown = 0;
  // Adding a bool counts 1 for each image that does not run in place.
  for (const json &image : demoJson()["dispatch"]["images"]) copies += !image["in_place"].get<bool>();
  for (const json &region : map[1]["regions"]) shown += region["kind"] == "image";
  EXPECT_EQ(shown, copies);
}

}  // namespace
