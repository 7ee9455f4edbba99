/*
 * Turns HobSummary records into a text table and a JSON array. Both keep the order of the input
 * and take type names from hobTypeName. The table folds range, memory type and GUID into one
 * phrase through hobDescription, while the JSON keeps them as separate fields.
 */
#include "tools/peisim/hob_view.h"

#include "pei_hob.h"
#include "tools/peisim/guid_names.h"
#include "tools/peisim/hob_decoder.h"
#include "tools/peisim/json_envelope.h"
#include "tools/peisim/text_output.h"

namespace peisim {

namespace {

// The end shown is inclusive: start 0x50000000 with size 0x100000 ends at 0x500FFFFF. For size 0
// nothing is subtracted, so the end equals the start instead of falling one below it.
std::string rangeText(uint64_t start, uint64_t size) {
  return hexAddress(start) + "-" + hexAddress(start + size - (size != 0 ? 1 : 0)) + ", " + sizeText(size) + " bytes";
}

}  // namespace

std::string hobTypeName(uint16_t type) {
  switch (type) {
    case EFI_HOB_TYPE_HANDOFF: return "PHIT";
    case EFI_HOB_TYPE_MEMORY_ALLOCATION: return "memory allocation";
    case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR: return "resource descriptor";
    case EFI_HOB_TYPE_GUID_EXTENSION: return "GUID extension";
    case EFI_HOB_TYPE_FV: return "firmware volume";
    case EFI_HOB_TYPE_CPU: return "CPU";
    case EFI_HOB_TYPE_MEMORY_POOL: return "memory pool";
    case EFI_HOB_TYPE_FV2: return "firmware volume 2";
    case EFI_HOB_TYPE_UNUSED: return "unused";
    case EFI_HOB_TYPE_END_OF_HOB_LIST: return "end of list";
    default: return "type " + hexValue(type);
  }
}

std::string hobDescription(const HobSummary &hob) {
  switch (hob.type) {
    case EFI_HOB_TYPE_MEMORY_ALLOCATION:
    case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR: {
      // The memory_type field holds a memory type for allocations but a resource type for resource
      // descriptors, so hob.type decides how it is read.
      std::string type = hob.type == EFI_HOB_TYPE_MEMORY_ALLOCATION
                             ? memoryTypeName(hob.memory_type)
                             : "resource type " + std::to_string(hob.memory_type);
      std::string text = rangeText(hob.start, hob.size) + ", " + type;
      // A missing GUID and one that prints as all zeros both count as unnamed, so no label is
      // appended.
      bool named = hob.guid && formatGuid(*hob.guid) != "00000000-0000-0000-0000-000000000000";
      return named ? text + ", " + guidLabel(*hob.guid) : text;
    }
    case EFI_HOB_TYPE_GUID_EXTENSION:
      return hob.guid ? guidLabel(*hob.guid) + ", " + sizeText(hob.size) + " of data" : "";
    case EFI_HOB_TYPE_FV: return rangeText(hob.start, hob.size);
    case EFI_HOB_TYPE_MEMORY_POOL: return sizeText(hob.size) + " at " + hexAddress(hob.start);
    default: return "";
  }
}

std::string hobTableText(const std::vector<HobSummary> &hobs) {
  TextTable table({{"Address"}, {"Type"}, {"Length", TextTable::Align::kRight}, {"Describes"}});
  for (const HobSummary &hob : hobs) {
    table.addRow({hexAddress(hob.address), hobTypeName(hob.type), sizeText(hob.length), hobDescription(hob)});
  }
  return table.render(2);
}

nlohmann::ordered_json hobsToJson(const std::vector<HobSummary> &hobs) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const HobSummary &hob : hobs) {
    nlohmann::ordered_json entry{
        {"address", hob.address}, {"type", hob.type}, {"type_name", hobTypeName(hob.type)}, {"length", hob.length}};
    if (hob.guid) entry["guid"] = guidJson(*hob.guid);
    // Both keys are left out only when start and size are both zero; a HOB with a size but start 0
    // still gets the pair.
    if (hob.size != 0 || hob.start != 0) {
      entry["start"] = hob.start;
      entry["size"] = hob.size;
    }
    if (hob.type == EFI_HOB_TYPE_MEMORY_ALLOCATION || hob.type == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
      entry["memory_type"] = hob.memory_type;
    }
    out.push_back(entry);
  }
  return out;
}

}  // namespace peisim
