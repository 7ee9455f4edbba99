// The memory map of the board's RAM at the end of a boot, as one table
// per RAM and as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/peisim/model/memory_map.h"

namespace peisim {

nlohmann::ordered_json memoryMapJson(const std::vector<RamView> &map);

std::string memoryMapText(const std::vector<RamView> &map);

}  // namespace peisim
