// The HOB list as firmware engineers read it: one block per HOB, read from
// board memory, its fields decoded (memory ranges with their types,
// allocation and GUID HOB names, volumes, the CPU's address spaces).
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pei_hob.h"
#include "tools/peisim/demo_image.h"

namespace peisim {

struct HobField {
  std::string name;
  nlohmann::ordered_json value;  // as JSON gives it: numbers, names, GUIDs as text
  std::string text;              // as the text view shows it
};

struct DecodedHob {
  uint32_t address = 0;
  uint16_t type = 0;
  uint16_t length = 0;
  std::string name;  // of the GUID HOB or the allocation, when the firmware knows it
  std::vector<HobField> fields;
};

struct DecodedHobList {
  uint32_t address = 0;
  std::vector<DecodedHob> hobs;  // the end-of-list HOB included
  // Why the walk stopped before the end-of-list HOB; empty when it did not.
  std::string fault;
};

// Calls visit for each HOB from address on, the end-of-list HOB included,
// while the HOBs lie in board RAM. Returns the reason the walk stopped early,
// or an empty string.
std::string walkHobList(uint64_t address, const std::function<void(const EFI_HOB_GENERIC_HEADER &)> &visit);

// Modules name the files that module HOBs refer to.
DecodedHobList decodeHobList(uint64_t address, const std::vector<ModuleFile> &modules);

std::string memoryTypeName(uint32_t type);
std::string resourceTypeName(uint32_t type);

}  // namespace peisim
