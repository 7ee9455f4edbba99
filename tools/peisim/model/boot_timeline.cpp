/*
 * Merges the boot's event stream and its decoded dispatch log into one sorted list of items. A
 * walk over the stream adds the POST codes and checkpoints and notes where each debug-agent event
 * lies; passes, PEIM starts and the memory switch, which name those events by index, are then
 * placed through that table. Clock times are looked up from the positions once every item is in.
 */
#include "tools/peisim/model/boot_timeline.h"

#include <algorithm>

#include "board/devices/checkpoint_display.h"
#include "tools/peisim/model/field_values.h"
#include "tools/peisim/model/guid_names.h"

namespace peisim {

BootTimeline bootTimeline(const BootSummary &summary) {
  const board::BootReport &report = summary.report;
  const DispatchLog &log = summary.dispatch;
  BootTimeline timeline;
  timeline.length = report.events.size();
  // Where each debug-agent event lies in the stream.
  std::vector<size_t> at(report.debug_events.size(), timeline.length);
  for (size_t sequence = 0; sequence < report.events.size(); sequence++) {
    const board::BoardEvent &event = report.events[sequence];
    // The event's value is its index in debug_events. One that never turns up in the stream keeps
    // the end of the boot as its place.
    if (event.kind == board::EventKind::kDebugEvent && event.value < at.size()) at[event.value] = sequence;
    if (event.kind == board::EventKind::kPostCode) {
      timeline.items.push_back({"post-code", hexValue(event.value), "", sequence, sequence});
    }
    if (event.kind == board::EventKind::kCheckpoint) {
      timeline.items.push_back({"checkpoint", board::CheckpointDisplay::toText(event.value), "", sequence, sequence});
    }
  }
  auto position = [&](size_t event) { return event < at.size() ? at[event] : timeline.length; };

  // A pass lasts until the next begins or dispatch ends.
  std::vector<const DispatchStep *> marks;
  for (const DispatchStep &step : log.steps) {
    if (step.kind == DispatchStep::Kind::kPass || step.kind == DispatchStep::Kind::kEnd) marks.push_back(&step);
  }
  for (size_t i = 0; i < marks.size(); i++) {
    if (marks[i]->kind != DispatchStep::Kind::kPass) continue;
    // With passes at positions 10 and 40 and the end mark at 90, the items span 10 to 40 and 40 to
    // 90; without an end mark the second runs to the boot's end.
    size_t end = i + 1 < marks.size() ? position(marks[i + 1]->event) : timeline.length;
    std::string label = "pass " + std::to_string(marks[i]->pass) + (marks[i]->resumed ? " (resumed)" : "");
    timeline.items.push_back({"pass", label, "", position(marks[i]->event), end});
  }
  for (const PeimStart &start : log.starts) {
    // A start that never returned lasts until the boot's end.
    size_t end = start.returned_status ? position(start.end_event) : timeline.length;
    std::string name = start.peim.name.empty() ? formatGuid(start.peim.guid) : start.peim.name;
    timeline.items.push_back({"peim", name, start.kind, position(start.event), end});
  }
  if (log.memory_switch) {
    size_t sequence = position(log.memory_switch->event);
    timeline.items.push_back({"switch", "switch to memory", "", sequence, sequence});
  }
  if (summary.fault) {
    timeline.items.push_back({"fault", summary.fault->kind, "", timeline.length, timeline.length});
  }
  // The board's clock at each event; its end is the clock when the boot
  // ended, which the last event may not have seen.
  timeline.length_us = report.port_accesses;
  // A position equal to the event count lies past the last event, so it takes the final clock
  // instead of reading out of range.
  auto clock = [&](size_t sequence) {
    return sequence < report.events.size() ? report.events[sequence].clock : timeline.length_us;
  };
  for (TimelineItem &item : timeline.items) {
    item.start_us = clock(item.start);
    item.end_us = clock(item.end);
  }
  // Passes first among items that begin together: they hold what starts then.
  std::stable_sort(timeline.items.begin(), timeline.items.end(), [](const TimelineItem &a, const TimelineItem &b) {
    if (a.start != b.start) return a.start < b.start;
    // Two passes compare equal, as the sort requires; other ties keep the order they were added
    // in.
    return a.kind == "pass" && b.kind != "pass";
  });
  return timeline;
}

}  // namespace peisim
