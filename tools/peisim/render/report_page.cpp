/*
 * Builds one HTML page about a boot, with its style, script and drawings inline. reportPage
 * derives the timeline first, and both drawings and the event table work from it: an item's index
 * there becomes the data-order attribute by which the script pairs shapes with rows.
 * TimelineDrawing does its layout in the constructor and its output in svg(). The later sections
 * come from ramSection, hobTable and the shared record tables. writeReportPage puts the finished
 * page into a file.
 */
#include "tools/peisim/render/report_page.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "image/bytes.h"
#include "image/hex_text.h"
#include "tools/peisim/model/boot_timeline.h"
#include "tools/peisim/model/memory_map.h"
#include "tools/peisim/model/status_codes.h"
#include "tools/peisim/render/boot_view.h"
#include "tools/peisim/render/device_output_view.h"
#include "tools/peisim/render/dispatch_view.h"
#include "tools/peisim/render/fault_view.h"
#include "tools/peisim/render/hob_view.h"
#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/memory_map_view.h"
#include "tools/peisim/render/record_view.h"
#include "tools/peisim/render/text_output.h"
#include "tools/peisim/render/timeline_view.h"

namespace peisim {

namespace {

// Geometry of the timeline drawing, in SVG units. Labels are 11px
// monospace, a character no wider than kCharWidth.
constexpr double kChartWidth = 900;
// Height of one lane or PEIM row. A bar in a single row is 14 units high, with 2 clear above and 2
// below, and the text's baseline sits 13 below the row's top.
constexpr int kRowHeight = 18;
// Space above the first row for the tick labels.
constexpr int kAxisHeight = 24;
constexpr double kCharWidth = 7;
// The width that the parts of one RAM share out among them.
constexpr int kMapWidth = 1000;
constexpr int kMapHeight = 34;
// The narrowest a part is drawn, so that a tiny one can still be seen and hovered over.
constexpr double kMinimumRegionWidth = 3;

// The class names must match what the code below writes: an item's kind and detail, and a region's
// kind, go into the class attribute as they stand, so a new kind needs a rule here to get its
// colour. Order matters among the PEIM rules: they are equally specific, so the later one wins,
// and a restart from memory that never returned is red, not purple.
const char kStyle[] = R"(
body { font: 14px/1.4 system-ui, sans-serif; margin: 24px; color: #1d2330; background: #fafbfc; }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 17px; margin: 28px 0 8px; border-bottom: 1px solid #d5dae1; padding-bottom: 4px; }
h3 { font-size: 14px; margin: 16px 0 6px; }
.outcome { font-weight: 600; }
.fault { background: #fdecea; border: 1px solid #e0a39c; padding: 8px 12px; border-radius: 4px; }
.fault pre { margin: 4px 0 0; white-space: pre-wrap; }
pre.serial { background: #1d2330; color: #e8ebf0; padding: 8px 12px; border-radius: 4px; white-space: pre-wrap; }
table { border-collapse: collapse; font: 12px/1.35 ui-monospace, monospace; }
th, td { text-align: left; padding: 2px 10px 2px 0; vertical-align: top; }
th { color: #586174; font-weight: 600; border-bottom: 1px solid #d5dae1; }
td.number { text-align: right; }
tr.highlight td { background: #fff3c4; }
svg text { font: 11px ui-monospace, monospace; fill: #1d2330; }
svg .lane { fill: #586174; }
.pass rect { fill: #eef1f5; stroke: #d5dae1; }
.peim rect { fill: #4a7bd0; }
.peim.shadow rect, .peim.shadow-now rect { fill: #8a5cc7; }
.peim.callback rect { fill: #2a9d8f; }
.peim.running rect { fill: #d04a4a; }
.item.highlight rect { stroke: #1d2330; stroke-width: 2; }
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

// Hovering an item of the timeline marks its row in the table below it, and
// the other way round. The last line tells a reader (and a test) that the
// script ran to its end.
const char kScript[] = R"(
(function () {
  function mark(order, on) {
    document.querySelectorAll('[data-order="' + order + '"]').forEach(function (element) {
      element.classList.toggle('highlight', on);
    });
  }
  document.querySelectorAll('[data-order]').forEach(function (element) {
    element.addEventListener('mouseenter', function () { mark(element.dataset.order, true); });
    element.addEventListener('mouseleave', function () { mark(element.dataset.order, false); });
  });
  document.body.dataset.ready = 'yes';
})();
)";

std::string escape(const std::string &text) { return htmlEscape(text); }

// Formats a coordinate with one digit after the point: 89 becomes 89.0 and 123.456 becomes 123.5.
std::string number(double value) {
  std::ostringstream out;
  out.precision(1);
  out << std::fixed << value;
  return out.str();
}

// An estimate from the number of bytes, as nothing here can measure a font: "checkpoints" has 11
// characters and takes 77 units. A character of several bytes in UTF-8 gets more room than one of
// a single byte.
double textWidth(const std::string &text) { return kCharWidth * static_cast<double>(text.size()); }

// Labels placed left to right, each in the first lane where it clears the
// label before it: as few lanes as keep every label apart.
class Lanes {
 public:
  // Takes the first lane whose last label ends at least one character before this one starts. If
  // lane 0 ends at 70, a label at 80 goes there, as 77 is not past 80, while a label at 75 needs
  // another lane. Labels that come out of order still do not overlap, but they may open more lanes
  // than needed.
  int place(double left, double width) {
    for (size_t lane = 0; lane < ends_.size(); lane++) {
      if (ends_[lane] + kCharWidth <= left) {
        ends_[lane] = left + width;
        return static_cast<int>(lane);
      }
    }
    ends_.push_back(left + width);
    return static_cast<int>(ends_.size() - 1);
  }
  // One lane even without labels, so that an empty group still has a row for its name in the left
  // column.
  int count() const { return std::max<int>(1, static_cast<int>(ends_.size())); }

 private:
  // For each lane, where its last label ends; it only grows.
  std::vector<double> ends_;
};

// The drawing's rows, top down: the passes (as many lanes as their labels
// need), one row for each start of a PEIM's code with its name in the left
// column, then the POST codes and the checkpoints, again in lanes. The axis
// is the board's clock when the boot kept one, else the boot's events.
class TimelineDrawing {
 public:
  // By the board's clock, when the boot kept one, or in the order of the
  // boot's events.
  TimelineDrawing(const BootTimeline &timeline, bool by_clock, std::string id)
      : timeline_(timeline), by_clock_(by_clock && timeline.length_us != 0), id_(std::move(id)) {
    // The left column starts at 77 + 12 = 89 units, enough for the longest group name, and widens
    // for PEIM names. It must be final before the second loop, because x() adds it to every
    // position.
    label_width_ = textWidth("checkpoints") + 12;
    for (const TimelineItem &item : timeline.items) {
      if (item.kind == "peim") label_width_ = std::max(label_width_, textWidth(peimLabel(item)) + 12);
    }
    // Each group packs its own lanes, so a crowd of POST codes does not push the labels of passes
    // or checkpoints apart.
    Lanes passes, post_codes, checkpoints;
    // Kinds that the loop gives no lane, such as a fault, keep 0, which drawItem does not use for
    // them.
    lane_.resize(timeline.items.size(), 0);
    for (size_t order = 0; order < timeline.items.size(); order++) {
      const TimelineItem &item = timeline.items[order];
      // The 3 is the same gap that drawItem puts before a label. If the two differed, the lanes
      // would be packed for positions other than those drawn.
      double left = x(start(item)) + 3;
      double width = textWidth(item.label);
      right_ = std::max(right_, left + width);
      if (item.kind == "pass") lane_[order] = passes.place(left, width);
      if (item.kind == "post-code") lane_[order] = post_codes.place(left, width);
      if (item.kind == "checkpoint") lane_[order] = checkpoints.place(left, width);
      // A PEIM's row is counted from the first PEIM row, not from the top of the drawing; drawItem
      // adds the pass lanes above it.
      if (item.kind == "peim") lane_[order] = peim_rows_++;
    }
    pass_lanes_ = passes.count();
    post_code_lanes_ = post_codes.count();
    checkpoint_lanes_ = checkpoints.count();
  }

  std::string svg() const {
    int rows = pass_lanes_ + peim_rows_ + post_code_lanes_ + checkpoint_lanes_;
    // Five rows, for example, give 24 + 5 * 18 + 8 = 122 units.
    int height = kAxisHeight + rows * kRowHeight + 8;
    // Grows beyond the chart when a label near the right end runs past it, so that the label is
    // not cut off. The viewBox has the same size as the image, so one unit is one pixel.
    auto width = static_cast<int>(std::max(right_, label_width_ + kChartWidth) + 8);
    std::string out = "<svg id=\"" + id_ + "\" class=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
                      std::to_string(width) + " " + std::to_string(height) + "\">\n";
    // SVG paints in document order, so the tick lines lie under the shapes that follow.
    out += axis(height);
    // The PEIM rows get no group name, as drawItem writes each PEIM's own name into the left
    // column.
    out += lane(0, "passes") + lane(postCodeRow(), "POST codes") + lane(checkpointRow(), "checkpoints");
    // Labels go over every shape, so that no bar drawn later hides one.
    std::string labels;
    for (size_t order = 0; order < timeline_.items.size(); order++) out += drawItem(order, height, labels);
    return out + "<g class=\"labels\">\n" + labels + "</g>\n</svg>\n";
  }

 private:
  // start(), end() and x() must choose the same scale: a time in microseconds divided by a length
  // in events would land anywhere.
  uint64_t start(const TimelineItem &item) const { return by_clock_ ? item.start_us : item.start; }
  uint64_t end(const TimelineItem &item) const { return by_clock_ ? item.end_us : item.end; }
  double x(uint64_t at) const {
    // At least 1, so that a timeline of length 0 does not divide by zero. With a length of 200,
    // position 50 falls 900 * 50 / 200 = 225 units to the right of the left column.
    double length = static_cast<double>(std::max<uint64_t>(by_clock_ ? timeline_.length_us : timeline_.length, 1));
    return label_width_ + kChartWidth * static_cast<double>(at) / length;
  }
  static std::string peimLabel(const TimelineItem &item) {
    // A plain start by the dispatcher shows the name alone; another way of starting is added in
    // parentheses. The constructor measures this same text for the left column.
    return item.label + (item.detail != "dispatch" ? " (" + item.detail + ")" : "");
  }
  int postCodeRow() const { return pass_lanes_ + peim_rows_; }
  int checkpointRow() const { return postCodeRow() + post_code_lanes_; }
  static int rowTop(int row) { return kAxisHeight + row * kRowHeight; }

  std::string lane(int row, const std::string &name) const {
    return "<text class=\"lane\" x=\"4\" y=\"" + std::to_string(rowTop(row) + 13) + "\">" + escape(name) + "</text>\n";
  }

  std::string axis(int height) const {
    std::string out;
    uint64_t length = by_clock_ ? timeline_.length_us : timeline_.length;
    // Ticks at round numbers (1, 2 or 5 times a power of ten), far enough
    // apart for the widest tick label to clear the next.
    double room = textWidth(std::to_string(length) + " us") + 2 * kCharWidth;
    // The smallest step at which labels stay apart. For a length of 1000 the widest label has 7
    // characters, so the room is 49 + 14 = 63 units and the least step 1000 * 63 / 900 = 70; the
    // power is then 10, the factors 1, 2 and 5 fall short, and the step is 100. The lower bound of
    // 1 keeps the power at 1 or more, so the step is not 0 and the tick loop ends.
    double least = std::max(1.0, static_cast<double>(length) * room / kChartWidth);
    double power = std::pow(10, std::floor(std::log10(least)));
    // Stays in force only if rounding in the logarithm leaves even the factor 10 short of the
    // least step.
    uint64_t step = static_cast<uint64_t>(power);
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
      if (factor * power >= least) {
        step = static_cast<uint64_t>(factor * power);
        break;
      }
    }
    for (uint64_t tick = 0; tick <= length; tick += step) {
      // Only the tick at zero names the unit, and only on the clock's axis; the other labels are
      // bare numbers.
      std::string label = std::to_string(tick) + (by_clock_ && tick == 0 ? " us" : "");
      out += "<line x1=\"" + number(x(tick)) + "\" x2=\"" + number(x(tick)) + "\" y1=\"16\" y2=\"" +
             std::to_string(height - 8) + "\" stroke=\"#e3e7ec\"/>\n";
      out += "<text x=\"" + number(x(tick) + 2) + "\" y=\"12\">" + label + "</text>\n";
    }
    return out;
  }

  // The item's shape, with its label added to `labels`.
  std::string drawItem(size_t order, int height, std::string &labels) const {
    const TimelineItem &item = timeline_.items[order];
    // Both scales go into the attributes whichever one is drawn, so an item carries the same data
    // in either drawing.
    std::string attributes = " data-order=\"" + std::to_string(order) + "\" data-kind=\"" + item.kind +
                             "\" data-start=\"" + std::to_string(item.start) + "\" data-end=\"" +
                             std::to_string(item.end) + "\" data-start-us=\"" + std::to_string(item.start_us) +
                             "\" data-end-us=\"" + std::to_string(item.end_us) + "\" data-label=\"" +
                             escape(item.label) + "\"";
    std::string when = by_clock_ ? ", " + std::to_string(item.start_us) + "-" + std::to_string(item.end_us) + " us"
                                 : ", events " + std::to_string(item.start) + "-" + std::to_string(item.end);
    std::string title =
        "<title>" + escape(item.label + (item.detail.empty() ? "" : " (" + item.detail + ")")) + when + "</title>";
    double left = x(start(item));
    // At least 2 units, so that an item which ends where it starts can still be seen.
    double width = std::max(2.0, x(end(item)) - left);
    if (item.kind == "pass" || item.kind == "peim") {
      bool pass = item.kind == "pass";
      // A pass's bar starts at the first row and covers all the pass lanes, and only its label
      // moves to a lane: with three lanes the bar is 3 * 18 - 4 = 50 units high. A PEIM's bar
      // stays within its own row.
      int top = (pass ? rowTop(0) : rowTop(pass_lanes_ + lane_[order])) + 2;
      int bar_height = (pass ? pass_lanes_ : 1) * kRowHeight - 4;
      // A PEIM that is still open at the last event is taken as one that never returned. The test
      // counts in events even when the drawing goes by the clock. An item that both starts and
      // ends at the last event has no length and is not marked.
      bool running = !pass && item.end == timeline_.length && item.end != item.start;
      std::string classes = item.kind + (item.detail.empty() ? "" : " " + item.detail) + (running ? " running" : "");
      std::string out = "<g class=\"item " + classes + "\"" + attributes + ">" + title + "<rect x=\"" + number(left) +
                        "\" y=\"" + std::to_string(top) + "\" width=\"" + number(width) + "\" height=\"" +
                        std::to_string(bar_height) + "\" rx=\"2\"/>";
      if (pass) {
        labels += "<text x=\"" + number(left + 3) + "\" y=\"" + std::to_string(rowTop(lane_[order]) + 13) + "\">" +
                  escape(item.label) + "</text>\n";
      } else {
        labels += "<text x=\"4\" y=\"" + std::to_string(top + 11) + "\">" + escape(peimLabel(item)) + "</text>\n";
      }
      return out + "</g>\n";
    }
    // -1 stands for a kind without rows of its own, such as a fault. Its line then runs from under
    // the axis to the foot of the drawing and gets no label, so its name is seen only in the hover
    // title.
    int first = item.kind == "post-code" ? postCodeRow() : item.kind == "checkpoint" ? checkpointRow() : -1;
    int lanes = item.kind == "post-code" ? post_code_lanes_ : checkpoint_lanes_;
    int top = first >= 0 ? rowTop(first) + 1 : kAxisHeight;
    // The row after the group's last lane marks the end, so the line crosses every lane of its
    // group and stops one unit short of the next.
    int bottom = first >= 0 ? rowTop(first + lanes) - 1 : height - 8;
    // The class "fault" already styles the message box at the top of the page, so the line goes by
    // another name.
    std::string css = item.kind == "fault" ? "fault-mark" : item.kind;
    std::string out = "<g class=\"item " + css + "\"" + attributes + ">" + title + "<line x1=\"" + number(left) +
                      "\" x2=\"" + number(left) + "\" y1=\"" + std::to_string(top) + "\" y2=\"" +
                      std::to_string(bottom) + "\"/>";
    if (first >= 0) {
      labels += "<text x=\"" + number(left + 3) + "\" y=\"" + std::to_string(rowTop(first + lane_[order]) + 13) +
                "\">" + escape(item.label) + "</text>\n";
    }
    return out + "</g>\n";
  }

  // Held by reference: the timeline must outlive the drawing.
  const BootTimeline &timeline_;
  bool by_clock_ = false;
  std::string id_;
  // Also where position 0 of the axis lies.
  double label_width_ = 0;
  double right_ = 0;  // where the rightmost label ends
  int peim_rows_ = 0;
  int pass_lanes_ = 1, post_code_lanes_ = 1, checkpoint_lanes_ = 1;
  std::vector<int> lane_;  // per item: its lane in its group, or its row for a PEIM
};

// The row number is the item's index in the timeline. It has to stay the same index that drawItem
// writes, or hovering would mark the wrong row.
std::string timelineTable(const BootTimeline &timeline) {
  std::string out =
      "<table id=\"timeline-events\"><tr><th>#</th><th>Kind</th><th>What</th><th>From event</th><th>To "
      "event</th><th>From us</th><th>To us</th></tr>\n";
  for (size_t order = 0; order < timeline.items.size(); order++) {
    const TimelineItem &item = timeline.items[order];
    out += "<tr class=\"event\" data-order=\"" + std::to_string(order) + "\" data-kind=\"" + item.kind +
           "\" data-start=\"" + std::to_string(item.start) + "\"><td class=\"number\">" + std::to_string(order) +
           "</td><td>" + escape(item.kind) + "</td><td>" + escape(item.label) +
           (item.detail.empty() ? "" : " (" + escape(item.detail) + ")") + "</td><td class=\"number\">" +
           std::to_string(item.start) + "</td><td class=\"number\">" + std::to_string(item.end) +
           "</td><td class=\"number\">" + std::to_string(item.start_us) + "</td><td class=\"number\">" +
           std::to_string(item.end_us) + "</td></tr>\n";
  }
  return out + "</table>\n";
}

// One RAM: a bar of its parts in address order, then every region in a
// table. A part's width goes with the logarithm of its size: in 128 MiB of
// RAM the few KiB in use would be a hair wide on a linear scale.
std::string ramSection(const RamView &ram) {
  std::string out = "<div class=\"ram\" data-name=\"" + escape(ram.name) + "\" data-start=\"" +
                    std::to_string(ram.start) + "\" data-size=\"" + std::to_string(ram.size) + "\">\n";
  out += "<h3>" + escape(ram.name) + " at " + hexAddress(ram.start) + ", " + sizeText(ram.size) + "</h3>\n";
  // The bar takes only the outermost regions. The nested ones lie inside these and would be
  // counted twice; they appear in the table below.
  std::vector<const MemoryRegionView *> parts;
  for (const MemoryRegionView &region : ram.regions) {
    if (region.depth == 0) parts.push_back(&region);
  }
  // The added 1 gives a size of 0 the weight 0 instead of minus infinity. Sizes of 4095 and
  // 1048575 bytes weigh 12 and 20, so if they were the only parts, a bar of 1000 units would give
  // them 375 and 625.
  auto weight = [](uint64_t size) { return std::log2(static_cast<double>(size) + 1); };
  double total = 0;
  for (const MemoryRegionView *part : parts) total += weight(part->size);
  // Stays 0 when there are no parts or none has a size, which avoids dividing by zero; any part is
  // then drawn at the minimum width.
  double scale = total > 0 ? kMapWidth / total : 0;
  out += "<svg class=\"ram-bar\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kMapWidth) +
         "\" height=\"" + std::to_string(kMapHeight) + "\">\n";
  double left = 0;
  for (const MemoryRegionView *part : parts) {
    double width = std::max(kMinimumRegionWidth, weight(part->size) * scale);
    out += "<rect class=\"region " + part->kind + "\" x=\"" + number(left) + "\" y=\"0\" width=\"" + number(width) +
           "\" height=\"" + std::to_string(kMapHeight) + "\"><title>" + escape(part->name) + ": " +
           hexAddress(part->start) + ", " + sizeText(part->size) + "</title></rect>\n";
    left += width;
  }
  out += "</svg>\n<table class=\"regions\"><tr><th></th><th>Start</th><th>End</th><th>Size</th><th>Region</th></tr>\n";
  for (const MemoryRegionView &region : ram.regions) {
    std::string pad;
    // Four hard spaces a level, as HTML would collapse ordinary ones. The padding is already HTML,
    // so it is joined outside escape(), which would turn its ampersands into visible text.
    for (int level = 0; level < region.depth * 4; level++) pad += "&nbsp;";
    out += "<tr class=\"region-row\" data-kind=\"" + region.kind + "\" data-start=\"" + std::to_string(region.start) +
           "\" data-size=\"" + std::to_string(region.size) + "\" data-depth=\"" + std::to_string(region.depth) +
           "\"><td><span class=\"swatch " + region.kind + "\"></span></td><td>" + pad + hexAddress(region.start) +
           "</td><td>" + hexAddress(region.start + region.size - 1) + "</td><td class=\"number\">" +
           sizeText(region.size) + "</td><td>" + pad + escape(region.name) + "</td></tr>\n";
  }
  return out + "</table>\n</div>\n";
}

// One row a HOB in the order of the list. The address and the type also go into data attributes as
// decimal numbers, beside the readable text in the cells.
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
  // Made once and shared by the drawings and the table below, so that their item numbers agree.
  BootTimeline timeline = bootTimeline(summary);
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Boot of " +
                     escape(input) + " - peisim</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
  // Only the first line of the outcome is shown here. If the text has no line break, find() gives
  // npos and substr() takes all of it.
  page += "<h1>Boot of " + escape(input) + "</h1>\n<p class=\"outcome\" id=\"outcome\">" +
          escape(bootOutcomeText(summary).substr(0, bootOutcomeText(summary).find('\n'))) +
          "</p>\n<p id=\"post-codes\">POST codes:";
  for (uint8_t code : summary.report.post_codes) page += " " + image::hexText(code, 2);
  page += "</p>\n";
  // The box exists only for a boot that has a fault, so its id may be missing from the page.
  if (summary.fault) {
    page += "<div class=\"fault\" id=\"fault\" data-kind=\"" + escape(summary.fault->kind) + "\"><pre>" +
            escape(faultText(*summary.fault)) + "</pre></div>\n";
  }

  // A length of 0 microseconds stands for a boot without a clock. The TimelineDrawing constructor
  // makes the same test, so these words describe the axis that is really drawn.
  std::string axis = timeline.length_us != 0
                         ? "By the board's clock: a port access takes a microsecond, as on the LPC bus, so what makes "
                           "no port access takes no time here (" +
                               std::to_string(timeline.length_us) + " us in all, " + std::to_string(timeline.length) +
                               " events)."
                         : "Counted in events: each status code, device output and debug-agent event of the boot is "
                           "one step (" +
                               std::to_string(timeline.length) + " in all).";
  page += "<h2 id=\"timeline\">Timeline</h2>\n<p class=\"note\">" + axis +
          " Blue: a PEIM's start by the dispatcher; purple: a restart from memory; teal: a post-memory "
          "callback; red: code that never returned. The dashed line is the switch to memory.</p>\n";
  // Asks for the clock, but the constructor falls back to events without one, so the page has this
  // drawing in either case.
  page += TimelineDrawing(timeline, true, "timeline-chart").svg();
  // Without a clock the first drawing already counts in events, and a second would repeat it. The
  // two have different ids because both can stand on one page.
  if (timeline.length_us != 0) {
    page += "<p class=\"note\">The same in the order things happened, one step an event of the boot (" +
            std::to_string(timeline.length) + " in all):</p>\n";
    page += TimelineDrawing(timeline, false, "timeline-order").svg();
  }
  page += timelineTable(timeline);

  // An empty serial text is replaced by a word, so that the box does not look as if it failed to
  // load.
  page += "<h2>Serial text</h2>\n<pre class=\"serial\" id=\"serial-text\">" +
          escape(summary.report.serial_text.empty() ? "(none)" : summary.report.serial_text) + "</pre>\n";
  std::vector<ReportedStatusCode> codes = reportedStatusCodes(summary.report.events);
  page += "<h2>Status codes</h2>\n" + recordsHtml(statusCodeColumns(), statusCodeRecords(codes), "status-codes");

  page +=
      "<h2>Memory map at the end of PEI</h2>\n<p class=\"note\">Each part of a bar is as wide as the logarithm "
      "of its size. ";
  // The legend of the bars. Each entry is both the swatch's class and the word shown, so it must
  // be spelled as in the style rules and in the regions' kinds. A new kind belongs in both places,
  // or it would show without an explanation.
  for (const char *kind : {"sec", "hob-list", "pool", "free", "guard", "stack", "stack-used", "pages", "image"}) {
    page += "<span class=\"swatch " + std::string(kind) + "\"></span>" + kind + " &nbsp; ";
  }
  page += "</p>\n<div id=\"memory-map\">\n";
  for (const RamView &ram : memoryMap(summary)) page += ramSection(ram);
  page += "</div>\n";

  page += "<h2>PPIs installed</h2>\n";
  page += recordsHtml({{"guid", "PPI"}, {"descriptor", "Descriptor"}, {"interface", "Interface"}}, ppiRecords(summary),
                      "ppis");
  // The error goes below the table instead of replacing it, so any PPIs that were recorded still
  // show.
  if (!summary.ppis_error.empty()) page += "<p class=\"note\">" + escape(summary.ppis_error) + "</p>\n";
  page += "<h2>Notifications registered</h2>\n";
  page += recordsHtml({{"kind", "Kind"}, {"guid", "PPI"}}, notificationRecords(summary), "notifications");

  page += "<h2>HOB list</h2>\n";
  // Without the core's record the HOB list is not consulted, and a sentence takes the place of the
  // table.
  page += summary.core_found ? hobTable(summary.hob_list) : "<p>The core's record was not found.</p>\n";
  page += "<h2>PEIMs that never ran</h2>\n<ul id=\"never-ran\">\n";
  for (const NotStarted &peim : summary.dispatch.never_started) {
    // This peimLabel is a function from outside, not the private one of the same name in
    // TimelineDrawing, which takes a timeline item.
    page += "<li>" + escape(peimLabel(peim.peim)) + ": " + escape(peim.reason) + " (" + statusText(peim.status) + ")";
    // The dependency expression is optional; when there is one, its explanation follows the reason
    // and the status.
    if (peim.depex) page += ": " + escape(peim.depex->why);
    page += "</li>\n";
  }
  // The script stands at the end of the body, so the shapes and rows it looks up already exist
  // when it runs.
  page +=
      "</ul>\n<p class=\"note\">Written by peisim; the same numbers are in <code>peisim boot --json</code> "
      "(version " +
      std::to_string(kJsonVersion) + ").</p>\n<script>" + kScript + "</script>\n</body>\n</html>\n";
  return page;
}

// The page is complete before the file is touched, so an exception while rendering leaves an
// earlier report at that path as it was.
void writeReportPage(const std::string &path, const BootSummary &summary, const std::string &input) {
  std::string page = reportPage(summary, input);
  image::writeFile(path, image::Bytes(page.begin(), page.end()));
}

}  // namespace peisim
