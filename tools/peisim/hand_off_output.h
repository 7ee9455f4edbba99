// The hand-off view: the HOB list block by block, the page tables, the
// processor state the DXE core received and the DXE core's own summary, as
// text and as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/peisim/hand_off.h"

namespace peisim {

nlohmann::ordered_json handOffToJson(const HandOff &hand_off);
std::string handOffToText(const HandOff &hand_off);

nlohmann::ordered_json hobListToJson(const DecodedHobList &list);
std::string hobListToText(const DecodedHobList &list);

}  // namespace peisim
