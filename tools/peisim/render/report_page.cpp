#include "tools/peisim/render/report_page.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "image/bytes.h"
#include "image/hex_text.h"
#include "tools/peisim/model/boot_timeline.h"
#include "tools/peisim/model/memory_map.h"
#include "tools/peisim/render/boot_view.h"
#include "tools/peisim/render/dispatch_view.h"
#include "tools/peisim/render/fault_view.h"
#include "tools/peisim/render/hob_view.h"
#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/memory_map_view.h"
#include "tools/peisim/render/text_output.h"
#include "tools/peisim/render/timeline_view.h"

namespace peisim {

namespace {

// Geometry of the timeline drawing, in SVG units.
constexpr int kLabelWidth = 190;
constexpr int kChartWidth = 900;
constexpr int kRowHeight = 18;
constexpr int kAxisHeight = 24;
constexpr int kMapWidth = 1000;
constexpr int kMapHeight = 34;
constexpr double kMinimumRegionWidth = 3;

const char kStyle[] = R"(
body { font: 14px/1.4 system-ui, sans-serif; margin: 24px; color: #1d2330; background: #fafbfc; }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 17px; margin: 28px 0 8px; border-bottom: 1px solid #d5dae1; padding-bottom: 4px; }
h3 { font-size: 14px; margin: 16px 0 6px; }
.outcome { font-weight: 600; }
.fault { background: #fdecea; border: 1px solid #e0a39c; padding: 8px 12px; border-radius: 4px; }
.fault pre { margin: 4px 0 0; white-space: pre-wrap; }
table { border-collapse: collapse; font: 12px/1.35 ui-monospace, monospace; }
th, td { text-align: left; padding: 2px 10px 2px 0; vertical-align: top; }
th { color: #586174; font-weight: 600; border-bottom: 1px solid #d5dae1; }
td.number { text-align: right; }
svg text { font: 11px ui-monospace, monospace; fill: #1d2330; }
svg .lane { fill: #586174; }
.pass rect { fill: #eef1f5; stroke: #d5dae1; }
.peim rect { fill: #4a7bd0; }
.peim.shadow rect, .peim.shadow-now rect { fill: #8a5cc7; }
.peim.callback rect { fill: #2a9d8f; }
.peim.running rect { fill: #d04a4a; }
.switch line { stroke: #d04a4a; stroke-width: 2; stroke-dasharray: 4 3; }
.post-code line { stroke: #e08a1e; stroke-width: 2; }
.checkpoint line { stroke: #3a9d3a; stroke-width: 2; }
.fault-mark line { stroke: #b00020; stroke-width: 3; }
.region.sec { fill: #c9ced6; } .region.hob-list { fill: #6c9ee0; } .region.pool { fill: #a9c6ef; }
.region.free { fill: #ffffff; stroke: #c9ced6; } .region.stack { fill: #f2c46d; } .region.stack-used { fill: #d9902a; }
.region.pages { fill: #8cc98c; } .region.image { fill: #3f8f3f; } .region.guard { fill: #e8a0a0; }
.swatch { display: inline-block; width: 10px; height: 10px; margin-right: 6px; vertical-align: -1px; }
.swatch.sec { background: #c9ced6; } .swatch.hob-list { background: #6c9ee0; } .swatch.pool { background: #a9c6ef; }
.swatch.free { background: #fff; border: 1px solid #c9ced6; } .swatch.stack { background: #f2c46d; }
.swatch.stack-used { background: #d9902a; } .swatch.pages { background: #8cc98c; } .swatch.image { background: #3f8f3f; }
.swatch.guard { background: #e8a0a0; }
.note { color: #586174; }
)";

std::string escape(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string number(double value) {
  std::ostringstream out;
  out.precision(1);
  out << std::fixed << value;
  return out.str();
}

// The drawing's rows: passes, one per start of a PEIM's code, POST codes,
// checkpoints.
class TimelineDrawing {
 public:
  explicit TimelineDrawing(const BootTimeline &timeline) : timeline_(timeline) {
    // Marks of one kind take turns between two heights, so that close
    // labels do not cover each other.
    std::map<std::string, int> seen;
    for (const TimelineItem &item : timeline.items) {
      if (item.kind == "peim") peim_rows_++;
      lower_.push_back(seen[item.kind]++ % 2 == 1);
    }
  }

  std::string svg() const {
    int rows = 5 + peim_rows_;  // POST codes and checkpoints take two rows each
    int height = kAxisHeight + rows * kRowHeight + 8;
    int width = kLabelWidth + kChartWidth + 60;  // room for the last label
    std::string out = "<svg id=\"timeline-chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
                      std::to_string(width) + " " + std::to_string(height) + "\">\n";
    out += axis(height);
    out += lane(0, "passes") + lane(peim_rows_ + 1, "POST codes") + lane(peim_rows_ + 3, "checkpoints");
    int peim_row = 1;
    for (size_t order = 0; order < timeline_.items.size(); order++) {
      const TimelineItem &item = timeline_.items[order];
      out += drawItem(item, order, item.kind == "peim" ? peim_row++ : 0, height);
    }
    return out + "</svg>\n";
  }

 private:
  double x(size_t sequence) const {
    double length = std::max<size_t>(timeline_.length, 1);
    return kLabelWidth + kChartWidth * static_cast<double>(sequence) / length;
  }
  static int rowTop(int row) { return kAxisHeight + row * kRowHeight; }

  std::string lane(int row, const std::string &name) const {
    return "<text class=\"lane\" x=\"4\" y=\"" + std::to_string(rowTop(row) + 13) + "\">" + escape(name) + "</text>\n";
  }

  std::string axis(int height) const {
    std::string out;
    // About ten ticks, at round numbers.
    double rough = std::max(1.0, static_cast<double>(timeline_.length) / 10);
    const auto step = static_cast<size_t>(std::pow(10, std::floor(std::log10(rough))));
    for (size_t tick = 0; tick <= timeline_.length; tick += step) {
      out += "<line x1=\"" + number(x(tick)) + "\" x2=\"" + number(x(tick)) + "\" y1=\"16\" y2=\"" +
             std::to_string(height - 8) + "\" stroke=\"#e3e7ec\"/>\n";
      out += "<text x=\"" + number(x(tick) + 2) + "\" y=\"12\">" + std::to_string(tick) + "</text>\n";
    }
    return out;
  }

  std::string drawItem(const TimelineItem &item, size_t order, int peim_row, int height) const {
    std::string attributes = " data-order=\"" + std::to_string(order) + "\" data-kind=\"" + item.kind +
                             "\" data-start=\"" + std::to_string(item.start) + "\" data-end=\"" +
                             std::to_string(item.end) + "\" data-label=\"" + escape(item.label) + "\"";
    std::string title = "<title>" + escape(item.label + (item.detail.empty() ? "" : " (" + item.detail + ")")) +
                        ", events " + std::to_string(item.start) + "-" + std::to_string(item.end) + "</title>";
    double left = x(item.start);
    double width = std::max(2.0, x(item.end) - left);
    if (item.kind == "pass" || item.kind == "peim") {
      int top = rowTop(item.kind == "pass" ? 0 : peim_row) + 2;
      bool running = item.kind == "peim" && item.end == timeline_.length && item.end != item.start;
      std::string classes = item.kind + (item.detail.empty() ? "" : " " + item.detail) + (running ? " running" : "");
      std::string out = "<g class=\"item " + classes + "\"" + attributes + ">" + title + "<rect x=\"" + number(left) +
                        "\" y=\"" + std::to_string(top) + "\" width=\"" + number(width) + "\" height=\"" +
                        std::to_string(kRowHeight - 4) + "\" rx=\"2\"/>";
      if (item.kind == "peim") {
        out += "<text x=\"4\" y=\"" + std::to_string(top + 11) + "\">" + escape(item.label) +
               (item.detail != "dispatch" ? " (" + escape(item.detail) + ")" : "") + "</text>";
      } else {
        out += "<text x=\"" + number(left + 3) + "\" y=\"" + std::to_string(top + 11) + "\">" + escape(item.label) +
               "</text>";
      }
      return out + "</g>\n";
    }
    int row = item.kind == "post-code" ? peim_rows_ + 1 : item.kind == "checkpoint" ? peim_rows_ + 3 : -1;
    int top = row >= 0 ? rowTop(row) + 1 : kAxisHeight;
    int bottom = row >= 0 ? rowTop(row) + 2 * kRowHeight - 1 : height - 8;
    std::string css = item.kind == "fault" ? "fault-mark" : item.kind;
    std::string out = "<g class=\"item " + css + "\"" + attributes + ">" + title + "<line x1=\"" + number(left) +
                      "\" x2=\"" + number(left) + "\" y1=\"" + std::to_string(top) + "\" y2=\"" +
                      std::to_string(bottom) + "\"/>";
    if (row >= 0) {
      int y = top + 12 + (lower_[order] ? kRowHeight : 0);
      out += "<text x=\"" + number(left + 3) + "\" y=\"" + std::to_string(y) + "\">" + escape(item.label) + "</text>";
    }
    return out + "</g>\n";
  }

  const BootTimeline &timeline_;
  int peim_rows_ = 0;
  std::vector<bool> lower_;  // per item: its label in the lower half of its row
};

std::string timelineTable(const BootTimeline &timeline) {
  std::string out =
      "<table id=\"timeline-events\"><tr><th>#</th><th>Kind</th><th>What</th><th>From event</th><th>To "
      "event</th></tr>\n";
  for (size_t order = 0; order < timeline.items.size(); order++) {
    const TimelineItem &item = timeline.items[order];
    out += "<tr class=\"event\" data-order=\"" + std::to_string(order) + "\" data-kind=\"" + item.kind +
           "\" data-start=\"" + std::to_string(item.start) + "\"><td class=\"number\">" + std::to_string(order) +
           "</td><td>" + escape(item.kind) + "</td><td>" + escape(item.label) +
           (item.detail.empty() ? "" : " (" + escape(item.detail) + ")") + "</td><td class=\"number\">" +
           std::to_string(item.start) + "</td><td class=\"number\">" + std::to_string(item.end) + "</td></tr>\n";
  }
  return out + "</table>\n";
}

// One RAM: a bar of its parts in address order (tiny parts drawn wide enough
// to see), then every region in a table.
std::string ramSection(const RamView &ram) {
  std::string out = "<div class=\"ram\" data-name=\"" + escape(ram.name) + "\" data-start=\"" +
                    std::to_string(ram.start) + "\" data-size=\"" + std::to_string(ram.size) + "\">\n";
  out += "<h3>" + escape(ram.name) + " at " + hexAddress(ram.start) + ", " + sizeText(ram.size) + "</h3>\n";
  std::vector<const MemoryRegionView *> parts;
  for (const MemoryRegionView &region : ram.regions) {
    if (region.depth == 0) parts.push_back(&region);
  }
  double scale = ram.size != 0 ? kMapWidth / static_cast<double>(ram.size) : 0;
  double stretch = 0;
  for (const MemoryRegionView *part : parts) stretch += std::max(kMinimumRegionWidth, part->size * scale);
  double shrink = stretch > kMapWidth ? kMapWidth / stretch : 1;
  out += "<svg class=\"ram-bar\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kMapWidth) +
         "\" height=\"" + std::to_string(kMapHeight) + "\">\n";
  double left = 0;
  for (const MemoryRegionView *part : parts) {
    double width = std::max(kMinimumRegionWidth, part->size * scale) * shrink;
    out += "<rect class=\"region " + part->kind + "\" x=\"" + number(left) + "\" y=\"0\" width=\"" + number(width) +
           "\" height=\"" + std::to_string(kMapHeight) + "\"><title>" + escape(part->name) + ": " +
           hexAddress(part->start) + ", " + sizeText(part->size) + "</title></rect>\n";
    left += width;
  }
  out += "</svg>\n<table class=\"regions\"><tr><th></th><th>Start</th><th>End</th><th>Size</th><th>Region</th></tr>\n";
  for (const MemoryRegionView &region : ram.regions) {
    std::string indent(static_cast<size_t>(region.depth) * 4, ' ');
    std::string pad;
    for (char c : indent) pad += c == ' ' ? "&nbsp;" : "";
    out += "<tr class=\"region-row\" data-kind=\"" + region.kind + "\" data-start=\"" + std::to_string(region.start) +
           "\" data-size=\"" + std::to_string(region.size) + "\" data-depth=\"" + std::to_string(region.depth) +
           "\"><td><span class=\"swatch " + region.kind + "\"></span></td><td>" + pad + hexAddress(region.start) +
           "</td><td>" + hexAddress(region.start + region.size - 1) + "</td><td class=\"number\">" +
           sizeText(region.size) + "</td><td>" + pad + escape(region.name) + "</td></tr>\n";
  }
  return out + "</table>\n</div>\n";
}

std::string hobTable(const DecodedHobList &list) {
  std::string out = "<table id=\"hob-list\"><tr><th>Address</th><th>Type</th><th>Length</th><th>Describes</th></tr>\n";
  for (const DecodedHob &hob : list.hobs) {
    out += "<tr class=\"hob\" data-address=\"" + std::to_string(hob.address) + "\" data-type=\"" +
           std::to_string(hob.type) + "\"><td>" + hexAddress(hob.address) + "</td><td>" +
           escape(hobTypeName(hob.type)) + "</td><td class=\"number\">" + sizeText(hob.length) + "</td><td>" +
           escape(hob.summary) + "</td></tr>\n";
  }
  return out + "</table>\n";
}

}  // namespace

std::string reportPage(const BootSummary &summary, const std::string &input) {
  BootTimeline timeline = bootTimeline(summary);
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Boot of " +
                     escape(input) + " - peisim</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
  page += "<h1>Boot of " + escape(input) +
          "</h1>\n<p class=\"outcome\" id=\"outcome\">Boot ended: " + escape(board::describe(summary.report.end)) +
          "</p>\n<p id=\"post-codes\">POST codes:";
  for (uint8_t code : summary.report.post_codes) page += " " + image::hexText(code, 2);
  page += "</p>\n";
  if (summary.fault) {
    page += "<div class=\"fault\" id=\"fault\" data-kind=\"" + escape(summary.fault->kind) + "\"><pre>" +
            escape(faultText(*summary.fault)) + "</pre></div>\n";
  }

  page +=
      "<h2>Timeline</h2>\n<p class=\"note\">Counted in events: each status code, device output and "
      "debug-agent event of the boot is one step (" +
      std::to_string(timeline.length) +
      " in all). Blue: a PEIM's start by the dispatcher; purple: a restart from memory; teal: a post-memory "
      "callback; red: code that never returned. The dashed line is the switch to memory.</p>\n";
  page += TimelineDrawing(timeline).svg();
  page += timelineTable(timeline);

  page += "<h2>Memory map at the end of PEI</h2>\n<p class=\"note\">";
  for (const char *kind : {"sec", "hob-list", "pool", "free", "guard", "stack", "stack-used", "pages", "image"}) {
    page += "<span class=\"swatch " + std::string(kind) + "\"></span>" + kind + " &nbsp; ";
  }
  page += "</p>\n<div id=\"memory-map\">\n";
  for (const RamView &ram : memoryMap(summary)) page += ramSection(ram);
  page += "</div>\n";

  page += "<h2>HOB list</h2>\n";
  page += summary.core_found ? hobTable(summary.hob_list) : "<p>The core's record was not found.</p>\n";
  page += "<h2>PEIMs that never ran</h2>\n<ul id=\"never-ran\">\n";
  for (const NotStarted &peim : summary.dispatch.never_started) {
    page += "<li>" + escape(peimLabel(peim.peim)) + ": " + escape(peim.reason) + " (" + statusText(peim.status) +
            ")</li>\n";
  }
  page +=
      "</ul>\n<p class=\"note\">Written by peisim; the same numbers are in <code>peisim boot --json</code> "
      "(version " +
      std::to_string(kJsonVersion) + ").</p>\n</body>\n</html>\n";
  return page;
}

void writeReportPage(const std::string &path, const BootSummary &summary, const std::string &input) {
  std::string page = reportPage(summary, input);
  image::writeFile(path, image::Bytes(page.begin(), page.end()));
}

}  // namespace peisim
