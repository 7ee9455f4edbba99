// The dispatch log as a table of passes, starts and the switch to memory,
// the PEIMs that never ran and gdb's lines, and as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/peisim/model/dispatch_log.h"

namespace peisim {

nlohmann::ordered_json dispatchJson(const DispatchLog &log);

std::string dispatchText(const DispatchLog &log);

}  // namespace peisim
