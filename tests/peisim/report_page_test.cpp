// `peisim boot --report FILE.html`, opened in headless Chromium: the page
// renders, its timeline lists the boot's events in boot order and its memory
// map the regions `peisim boot --json` gives, and it needs nothing outside
// itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "image/bytes.h"
#include "tests/support/peisim_command.h"
#include "tools/peisim/commands/commands.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

bool chromiumInstalled() { return test::runProgram("command -v chromium", "").status == 0; }

// Chromium as a test should run it: headless, quiet on the network, with a
// profile of its own that is removed afterwards.
class Chromium {
 public:
  Chromium() : profile_(test::uniqueTempPath("chromium-profile")) {}
  ~Chromium() {
    std::error_code error;
    fs::remove_all(profile_, error);
  }

  test::ProgramRun run(const std::string &arguments) const {
    std::string flags =
        "--headless --disable-gpu --no-first-run --disable-background-networking "
        "--disable-component-update --disable-sync --user-data-dir=" +
        profile_;
    // Chromium's sandbox refuses to start as root.
    if (::geteuid() == 0) flags += " --no-sandbox";
    return test::runProgram("timeout 120 chromium", flags + " " + arguments);
  }

 private:
  std::string profile_;
};

// The attributes of every element whose start tag has the class, in
// document order.
std::vector<std::map<std::string, std::string>> elements(const std::string &dom, const std::string &class_name) {
  std::vector<std::map<std::string, std::string>> found;
  const std::regex tag("<[a-z]+ [^>]*class=\"" + class_name + "( [^\"]*)?\"[^>]*>");
  const std::regex attribute("([a-z-]+)=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), tag); it != std::sregex_iterator(); ++it) {
    std::map<std::string, std::string> attributes;
    std::string text = it->str();
    for (auto a = std::sregex_iterator(text.begin(), text.end(), attribute); a != std::sregex_iterator(); ++a) {
      attributes[(*a)[1]] = (*a)[2];
    }
    found.push_back(attributes);
  }
  return found;
}

TEST(ReportPage, RendersTheTimelineInBootOrderAndTheMemoryMapOfTheJson) {
  if (!chromiumInstalled()) {
    GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs it): the report page is not opened";
  }
  const std::string page = test::uniqueTempPath("report.html");
  json boot = json::parse(test::runPeisimCommand(peisim::addBootCommand, "boot", {"--json", "--report", page}));
  image::Bytes bytes = image::readFile(page);
  const std::string html(bytes.begin(), bytes.end());
  // Self-contained: no script, style sheet, image or frame of its own to fetch.
  for (const char *reference : {"<script", "<link", "src=", "href=", "url(", "@import"}) {
    EXPECT_EQ(html.find(reference), std::string::npos) << reference;
  }

  Chromium chromium;
  test::ProgramRun dump = chromium.run("--dump-dom file://" + page);
  ASSERT_EQ(dump.status, 0) << "chromium failed";
  const std::string &dom = dump.output;
  ASSERT_NE(dom.find("id=\"timeline-chart\""), std::string::npos) << dom.substr(0, 500);

  // The timeline: every item of the JSON, drawn in the same order, which is
  // the order of the boot.
  auto items = elements(dom, "item");
  const json &timeline = boot["timeline"]["items"];
  ASSERT_EQ(items.size(), timeline.size());
  size_t previous = 0;
  for (size_t i = 0; i < items.size(); i++) {
    EXPECT_EQ(items[i]["data-order"], std::to_string(i));
    EXPECT_EQ(items[i]["data-kind"], timeline[i]["kind"]);
    EXPECT_EQ(items[i]["data-start"], std::to_string(timeline[i]["start"].get<size_t>()));
    EXPECT_EQ(items[i]["data-end"], std::to_string(timeline[i]["end"].get<size_t>()));
    size_t start = std::stoul(items[i]["data-start"]);
    EXPECT_GE(start, previous) << "item " << i << " starts before the one drawn ahead of it";
    previous = start;
  }
  // What a firmware engineer looks for is there: the passes, the memory
  // PEIM's start before the switch, the shadowed restart after it.
  std::vector<std::string> order;
  for (auto &item : items) order.push_back(item["data-kind"] + ":" + item["data-label"]);
  auto position = [&](const std::string &what) { return std::find(order.begin(), order.end(), what) - order.begin(); };
  EXPECT_LT(position("pass:pass 1"), position("peim:MemoryInitPeim"));
  EXPECT_LT(position("peim:MemoryInitPeim"), position("switch:switch to memory"));
  EXPECT_LT(position("switch:switch to memory"), position("peim:ConsumerPeim"));
  EXPECT_LT(position("post-code:0x10"), position("post-code:0x2B"));
  EXPECT_LT(position("pass:pass 2"), static_cast<long>(order.size()));

  // The memory map: each RAM's regions as the JSON has them.
  auto rams = elements(dom, "ram");
  auto rows = elements(dom, "region-row");
  const json &map = boot["memory_map"];
  ASSERT_EQ(rams.size(), map.size());
  size_t row = 0;
  for (size_t r = 0; r < rams.size(); r++) {
    EXPECT_EQ(rams[r]["data-name"], map[r]["name"]);
    EXPECT_EQ(rams[r]["data-start"], std::to_string(map[r]["start"].get<uint64_t>()));
    EXPECT_EQ(rams[r]["data-size"], std::to_string(map[r]["size"].get<uint64_t>()));
    for (const json &region : map[r]["regions"]) {
      ASSERT_LT(row, rows.size());
      EXPECT_EQ(rows[row]["data-kind"], region["kind"]);
      EXPECT_EQ(rows[row]["data-start"], std::to_string(region["start"].get<uint64_t>()));
      EXPECT_EQ(rows[row]["data-size"], std::to_string(region["size"].get<uint64_t>()));
      EXPECT_EQ(rows[row]["data-depth"], std::to_string(region["depth"].get<int>()));
      row++;
    }
  }
  EXPECT_EQ(row, rows.size());
  EXPECT_EQ(elements(dom, "hob").size(), boot["hobs"].size());

  // A picture of it, for a person to look at.
  const std::string shot = (fs::temp_directory_path() / "peisim-report-page.png").string();
  fs::remove(shot);
  ASSERT_EQ(chromium.run("--window-size=1300,2400 --screenshot=" + shot + " file://" + page).status, 0);
  image::Bytes png = image::readFile(shot);
  ASSERT_GT(png.size(), 10000u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  fs::remove(page);
}

}  // namespace
