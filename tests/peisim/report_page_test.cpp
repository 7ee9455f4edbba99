// `peisim boot --report FILE.html`, opened in headless Chromium: the page
// renders with no script error, its main sections are there, its timeline
// lists the boot's events in boot order with no label over another, its
// memory map the regions `peisim boot --json` gives, and it needs nothing
// outside itself. A screenshot of it is left for a person to look at.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "image/bytes.h"
#include "image/section.h"
#include "peims/fault_modes.h"
#include "peims/sample_guids.h"
#include "scenarios/demo_image.h"
#include "tests/support/peisim_command.h"
#include "tools/peisim/commands/commands.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

bool chromiumInstalled() { return test::programInstalled("chromium"); }

// Chromium as a test should run it: headless, quiet on the network, with a
// profile of its own that is removed afterwards, and what the page's
// scripts log written to standard error.
class Chromium {
 public:
  Chromium() : profile_(test::uniqueTempPath("chromium-profile")), log_(test::uniqueTempPath("chromium.log")) {}
  ~Chromium() {
    std::error_code error;
    fs::remove_all(profile_, error);
    fs::remove(log_, error);
  }

  test::ProgramRun run(const std::string &arguments) const {
    std::string flags =
        "--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking "
        "--disable-component-update --disable-sync --enable-logging=stderr --v=0 --user-data-dir=" +
        profile_;
    // Chromium's sandbox refuses to start as root.
    if (::geteuid() == 0) flags += " --no-sandbox";
    return test::runProgram("timeout 120 chromium", flags + " " + arguments + " 2>" + log_);
  }

  // What the page's scripts reported to the console: errors, and anything
  // they threw.
  std::vector<std::string> consoleMessages() const {
    std::vector<std::string> found;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      if (line.find(":CONSOLE") != std::string::npos) found.push_back(line);
    }
    return found;
  }

 private:
  std::string profile_;
  std::string log_;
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

// The part of the DOM an element with the id holds, up to its closing tag.
std::string section(const std::string &dom, const std::string &id, const std::string &closing) {
  size_t begin = dom.find("id=\"" + id + "\"");
  if (begin == std::string::npos) return "";
  size_t end = dom.find(closing, begin);
  return dom.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Appended to a copy of the page: measures, as the browser laid them out,
// whether any two labels of a timeline drawing cover each other.
constexpr const char *kOverlapCheck = R"(<script>
(function () {
  var overlaps = [];
  document.querySelectorAll('svg.timeline').forEach(function (svg) {
    var boxes = Array.prototype.map.call(svg.querySelectorAll('text'), function (text) {
      return {box: text.getBoundingClientRect(), text: text.textContent};
    });
    for (var i = 0; i < boxes.length; i++) {
      for (var j = i + 1; j < boxes.length; j++) {
        var a = boxes[i].box, b = boxes[j].box;
        if (a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5)
          overlaps.push(svg.id + ': "' + boxes[i].text + '" and "' + boxes[j].text + '"');
      }
    }
  });
  document.body.dataset.overlaps = overlaps.length ? overlaps.join('; ') : 'none';
})();
</script>)";

std::string readText(const std::string &path) {
  image::Bytes bytes = image::readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

struct Page {
  json boot;
  std::string html;
  std::string dom;  // after the page's script ran, with the overlap check
};

// Boots, writes the page, and opens a copy of it with the overlap check.
Page openReport(const Chromium &chromium, const std::vector<std::string> &boot_arguments) {
  Page page;
  const std::string path = test::uniqueTempPath("report.html");
  std::vector<std::string> arguments = boot_arguments;
  arguments.insert(arguments.end(), {"--json", "--report", path});
  std::string failure;
  page.boot = json::parse(test::runPeisimCommand(peisim::addBootCommand, "boot", arguments, &failure));
  page.html = readText(path);
  const std::string checked = test::uniqueTempPath("checked.html");
  std::string copy = page.html;
  copy.insert(copy.rfind("</body>"), kOverlapCheck);
  std::ofstream(checked) << copy;
  test::ProgramRun dump = chromium.run("--dump-dom file://" + checked);
  EXPECT_EQ(dump.status, 0) << "chromium failed";
  page.dom = dump.output;
  fs::remove(path);
  fs::remove(checked);
  return page;
}

void expectMainSections(const Page &page) {
  for (const char *id : {"outcome", "post-codes", "timeline-chart", "timeline-events", "serial-text", "status-codes",
                         "memory-map", "ppis", "notifications", "hob-list", "never-ran"}) {
    EXPECT_NE(page.dom.find("id=\"" + std::string(id) + "\""), std::string::npos) << id;
  }
  EXPECT_NE(page.dom.find("data-ready=\"yes\""), std::string::npos) << "the page's script ran to its end";
  EXPECT_NE(page.dom.find("data-overlaps=\"none\""), std::string::npos)
      << page.dom.substr(page.dom.find("data-overlaps"), 400);
}

TEST(ReportPage, RendersTheBootWithItsSectionsAndNoLabelOverAnother) {
  if (!chromiumInstalled()) {
    GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs it): the report page is not opened";
  }
  Chromium chromium;
  Page page = openReport(chromium, {});
  // Self-contained: no script, style sheet, image or frame of its own to fetch.
  for (const char *reference : {"<link", "src=", "href=", "url(", "@import"}) {
    EXPECT_EQ(page.html.find(reference), std::string::npos) << reference;
  }
  EXPECT_TRUE(chromium.consoleMessages().empty()) << chromium.consoleMessages().front();
  expectMainSections(page);
  const json &boot = page.boot;

  // The timeline, by the board's clock: every item of the JSON, drawn in the
  // same order, which is the order of the boot.
  auto items = elements(section(page.dom, "timeline-chart", "</svg>"), "item");
  const json &timeline = boot["timeline"]["items"];
  ASSERT_EQ(items.size(), timeline.size());
  EXPECT_GT(boot["timeline"]["length_us"], 0) << "the boot kept the board's clock";
  size_t previous = 0;
  for (size_t i = 0; i < items.size(); i++) {
    EXPECT_EQ(items[i]["data-order"], std::to_string(i));
    EXPECT_EQ(items[i]["data-kind"], timeline[i]["kind"]);
    EXPECT_EQ(items[i]["data-start"], std::to_string(timeline[i]["start"].get<size_t>()));
    EXPECT_EQ(items[i]["data-end"], std::to_string(timeline[i]["end"].get<size_t>()));
    EXPECT_EQ(items[i]["data-start-us"], std::to_string(timeline[i]["start_us"].get<uint64_t>()));
    size_t start = std::stoul(items[i]["data-start-us"]);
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

  // What the engineer reads first: the serial text, the codes by name, the PPIs.
  EXPECT_NE(section(page.dom, "serial-text", "</pre>").find("ERROR: Type:2;"), std::string::npos);
  std::string codes = section(page.dom, "status-codes", "</table>");
  EXPECT_NE(codes.find("CMOS_DEFAULTS_LOADED"), std::string::npos);
  EXPECT_NE(codes.find("expected on a first boot"), std::string::npos);
  EXPECT_EQ(elements(section(page.dom, "ppis", "</table>"), "item").size(), 0u);
  EXPECT_NE(section(page.dom, "ppis", "</table>").find("EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI"), std::string::npos);

  // The memory map: each RAM's regions as the JSON has them, every part of
  // a bar wide enough to see, however small it is beside the RAM.
  auto rams = elements(page.dom, "ram");
  auto rows = elements(page.dom, "region-row");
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
  for (const auto &part : elements(page.dom, "region")) {
    EXPECT_GE(std::stod(part.at("width")), 20.0) << "a part of " << part.at("class") << " a hair wide";
  }
  EXPECT_EQ(elements(page.dom, "hob").size(), boot["hobs"].size());

  // A picture of it, for a person to look at.
  const std::string shot = (fs::temp_directory_path() / "peisim-report-page.png").string();
  fs::remove(shot);
  const std::string path = test::uniqueTempPath("shot.html");
  std::ofstream(path) << page.html;
  ASSERT_EQ(chromium.run("--window-size=1300,2400 --screenshot=" + shot + " file://" + path).status, 0);
  fs::remove(path);
  image::Bytes png = image::readFile(shot);
  ASSERT_GT(png.size(), 10000u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
}

// A boot that faulted: the report leads with the fault, and the page is
// whole all the same.
TEST(ReportPage, AFaultedBootLeadsWithTheFault) {
  if (!chromiumInstalled()) GTEST_SKIP() << "chromium is not installed";
  std::optional<std::string> modules = scenarios::sampleModuleDir();
  ASSERT_TRUE(modules.has_value());
  scenarios::BootVolumeEdit edit = [&](image::Volume &boot, std::vector<scenarios::ModuleFile> &list) {
    scenarios::DemoModule fault{SAMPLE_FAULT_FILE_GUID, "fault", "FaultPeim", EFI_FV_FILETYPE_PEIM,
                                scenarios::Form::kTe,   nullptr};
    image::Bytes mode =
        image::freeformSubtypeSection(EFI_GUID SAMPLE_FAULT_MODE_GUID, image::Bytes{SAMPLE_FAULT_DIVIDE_BY_ZERO});
    boot.files.insert(boot.files.begin() + 2, scenarios::moduleFile(fault, *modules, list, {mode}));
  };
  const std::string flash = test::uniqueTempPath("fault.bin");
  image::writeFile(flash, scenarios::buildDemoImage(*modules, edit).flash);
  Chromium chromium;
  Page page = openReport(chromium, {flash});
  fs::remove(flash);
  EXPECT_TRUE(chromium.consoleMessages().empty()) << chromium.consoleMessages().front();
  expectMainSections(page);
  std::string fault = section(page.dom, "fault", "</div>");
  EXPECT_NE(fault.find("Fault: divide by zero"), std::string::npos) << fault;
  EXPECT_NE(fault.find("Backtrace:"), std::string::npos);
  EXPECT_LT(page.dom.find("id=\"fault\""), page.dom.find("id=\"timeline-chart\""));
}

}  // namespace
