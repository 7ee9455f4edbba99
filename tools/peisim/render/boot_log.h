// The boot as the debug log of a PI firmware reads: one line per event in the
// order it happened (PPIs installed and notified, PEIMs loaded with their
// address, entry point and debugger line, started and returned, memory
// installed, the switch, every status code with the text it printed and the
// outputs it caused).
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/peisim/model/boot_summary.h"

namespace peisim {

struct BootLogLine {
  size_t sequence = 0;  // position in the boot's event stream (board::BootReport::events)
  int depth = 0;        // 1 for the outputs of a status code
  // "entry", "ppi", "reinstall", "notify-registered", "notify", "pass",
  // "load", "symbols", "refuse", "start", "return", "skip", "memory", "switch",
  // "dispatch-end", "status-code", "post-code", "serial", "checkpoint",
  // "indicator", "end".
  std::string kind;
  std::string text;
};

std::vector<BootLogLine> bootLog(const BootSummary &summary);

// The log, then the temporary-RAM report, the HOB dump and the PEIMs that
// never ran.
std::string bootLogText(const BootSummary &summary);
nlohmann::ordered_json bootLogJson(const std::vector<BootLogLine> &log);

}  // namespace peisim
