/*
 * Turns a boot report into a view of the hand-off to the DXE core. inspectHandOff decodes the HOB
 * list whose address the landing carries in RCX, finds the core's image through its module
 * allocation HOB, scans that image for the summary record and compares the record with the decoded
 * list. Each step needs the one before, so the result is filled only as far as the steps succeed.
 * Addresses of the simulated machine are used directly as pointers, so a range has to be checked
 * as RAM before it is read.
 */
#include "tools/peisim/hand_off.h"

#include <array>
#include <cstring>

#include "image/guid.h"

namespace peisim {

namespace {

constexpr EFI_GUID kModuleHobGuid = EFI_HOB_MEMORY_ALLOC_MODULE_GUID;

struct ModuleImage {
  EFI_GUID name{};
  uint64_t base = 0;
  uint64_t length = 0;
};

std::optional<ModuleImage> findModuleHob(uint64_t hob_list) {
  std::optional<ModuleImage> found;
  walkHobList(hob_list, [&found](const EFI_HOB_GENERIC_HEADER &hob) {
    // A visitor cannot stop the walk, so testing found makes the first module HOB win. The length
    // test keeps the copy below inside the HOB.
    if (found || hob.HobType != EFI_HOB_TYPE_MEMORY_ALLOCATION ||
        hob.HobLength < sizeof(EFI_HOB_MEMORY_ALLOCATION_MODULE)) {
      return;
    }
    EFI_HOB_MEMORY_ALLOCATION_MODULE module;
    std::memcpy(&module, &hob, sizeof(module));
    if (!image::sameGuid(module.MemoryAllocationHeader.Name, kModuleHobGuid)) return;
    found = ModuleImage{module.ModuleName, module.MemoryAllocationHeader.MemoryBaseAddress,
                        module.MemoryAllocationHeader.MemoryLength};
  });
  return found;
}

// The summary record by its marker, 8-byte aligned inside the loaded image.
std::optional<uint64_t> findSummary(const ModuleImage &module) {
  const board::PhysicalMemory &memory = board::Board::instance().memory();
  if (!memory.isRam(module.base, module.length)) return std::nullopt;
  const uint64_t marker = SAMPLE_DXE_SUMMARY_MARKER;
  // The bound leaves room for a whole record, so the copy in inspectHandOff stays inside the
  // image.
  for (uint64_t at = module.base; at + sizeof(SAMPLE_DXE_SUMMARY) <= module.base + module.length; at += 8) {
    if (std::memcmp(reinterpret_cast<const void *>(static_cast<uintptr_t>(at)), &marker, sizeof(marker)) == 0) {
      return at;
    }
  }
  return std::nullopt;
}

bool agrees(const SAMPLE_DXE_SUMMARY &summary, const DecodedHobList &list, const std::optional<ModuleImage> &module) {
  if (!summary.Complete || !list.error.empty()) return false;
  std::array<uint32_t, SAMPLE_DXE_COUNTED_TYPES> counts{};
  uint32_t unused = 0, other = 0, total = 0;
  for (const DecodedHob &hob : list.hobs) {
    // decodeHobList includes the end marker, but the core's HobCount is compared without it.
    if (hob.type == EFI_HOB_TYPE_END_OF_HOB_LIST) continue;
    total++;
    if (hob.type < SAMPLE_DXE_COUNTED_TYPES) {
      counts[hob.type]++;
    } else if (hob.type == EFI_HOB_TYPE_UNUSED) {
      unused++;
    } else {
      other++;
    }
  }
  bool same_counts = total == summary.HobCount && unused == summary.UnusedCount && other == summary.OtherCount &&
                     std::memcmp(counts.data(), summary.CountByType, sizeof(summary.CountByType)) == 0;
  // No module on either side counts as agreement; name, base and length matter only when both have
  // one.
  bool same_module = module.has_value() == (summary.ModuleFound != 0) &&
                     (!module || (image::sameGuid(module->name, summary.ModuleName) &&
                                  module->base == summary.ModuleBase && module->length == summary.ModuleLength));
  return same_counts && same_module && summary.HobList == list.address;
}

}  // namespace

std::optional<HandOff> inspectHandOff(const board::BootReport &report, const std::vector<ModuleFile> &modules) {
  if (!report.landing) return std::nullopt;
  HandOff hand_off;
  hand_off.landing = *report.landing;
  hand_off.hob_list = decodeHobList(hand_off.landing.rcx, modules);
  std::optional<ModuleImage> module = findModuleHob(hand_off.landing.rcx);
  if (!module || !hand_off.landing.returned) return hand_off;
  std::optional<uint64_t> at = findSummary(*module);
  if (!at) return hand_off;
  SAMPLE_DXE_SUMMARY summary;
  std::memcpy(&summary, reinterpret_cast<const void *>(static_cast<uintptr_t>(*at)), sizeof(summary));
  // The marker can be present in a record whose Ran is still zero, and such a record is not
  // reported.
  if (!summary.Ran) return hand_off;
  hand_off.dxe_summary = summary;
  hand_off.dxe_summary_address = *at;
  hand_off.summary_agrees = agrees(summary, hand_off.hob_list, module);
  return hand_off;
}

}  // namespace peisim
