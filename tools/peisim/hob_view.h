// The HOB list a boot left, one line a HOB, as a table and as JSON: each
// HOB's place, type, length and what it describes. The hand-off view decodes
// every field (hob_decoder.h).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/peisim/boot_summary.h"

namespace peisim {

std::string hobTypeName(uint16_t type);
// "0x50000000-0x500FFFFF, boot-services data, EFI_HOB_MEMORY_ALLOC_STACK" and the like.
std::string hobDescription(const HobSummary &hob);

std::string hobTableText(const std::vector<HobSummary> &hobs);
nlohmann::ordered_json hobsToJson(const std::vector<HobSummary> &hobs);

}  // namespace peisim
