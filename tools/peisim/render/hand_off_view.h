// The hand-off view: the processor state the DXE core received, the page
// tables, the HOB list with every field and the DXE core's own summary, as
// text and as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/peisim/model/hand_off.h"

namespace peisim {

nlohmann::ordered_json handOffJson(const HandOff &hand_off);
std::string handOffText(const HandOff &hand_off);

}  // namespace peisim
