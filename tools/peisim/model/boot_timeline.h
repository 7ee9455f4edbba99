// The boot on one axis, counted in the events it produced (each status code,
// device output and debug-agent event is one step): the dispatcher's passes,
// each start of a PEIM's code until it returned, the switch to memory,
// restarts from memory, POST codes and checkpoints, and where a fault
// stopped it.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/peisim/model/boot_summary.h"

namespace peisim {

struct TimelineItem {
  // "pass", "peim", "switch", "post-code", "checkpoint", "fault".
  std::string kind;
  std::string label;
  std::string detail;  // the start's kind for a PEIM ("dispatch", "shadow", ...)
  size_t start = 0;
  size_t end = 0;  // equal to start for a point in time
};

struct BootTimeline {
  size_t length = 0;                // steps of the whole boot
  std::vector<TimelineItem> items;  // in boot order
};

BootTimeline bootTimeline(const BootSummary &summary);

}  // namespace peisim
