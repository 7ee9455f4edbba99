// The boot on one axis: the dispatcher's passes, each start of a PEIM's
// code until it returned, the switch to memory, restarts from memory, POST
// codes and checkpoints, and where a fault stopped it. Each item has its
// place among the events the boot produced (each status code, device output
// and debug-agent event is one), and its time by the board's clock, in
// microseconds, a port access taking one.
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
  uint64_t start_us = 0;
  uint64_t end_us = 0;
};

struct BootTimeline {
  size_t length = 0;                // events of the whole boot
  uint64_t length_us = 0;           // the board's clock at its end; 0 when it kept none
  std::vector<TimelineItem> items;  // in boot order
};

BootTimeline bootTimeline(const BootSummary &summary);

}  // namespace peisim
