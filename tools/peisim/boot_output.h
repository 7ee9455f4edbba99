// Renders a boot summary as readable text or as one JSON object.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/peisim/boot_summary.h"

namespace peisim {

nlohmann::ordered_json bootToJson(const BootSummary &summary);
std::string bootToText(const BootSummary &summary);

std::string hobTypeName(uint16_t type);

}  // namespace peisim
