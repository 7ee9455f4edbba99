/*
 * Gathers what the firmware passed on when it jumped to the DXE core and checks it against the
 * core's own account. The HOB list is decoded from the address in RCX, its module HOB leads to the
 * loaded image, and the image is searched for the summary record the sample core leaves there.
 * Each missing piece ends the inspection early with what was collected so far. The board's RAM
 * must still hold the boot's contents when this runs.
 */
#include "tools/peisim/model/hand_off.h"

#include <array>
#include <cstring>

#include "image/guid.h"

namespace peisim {

namespace {

// The DXE core's module HOB: the allocation that names its file.
const DecodedHob *findModuleHob(const DecodedHobList &list) {
  // The first match wins. The decoder sets file on an allocation only when it carries the module
  // GUID and is long enough.
  for (const DecodedHob &hob : list.hobs) {
    if (hob.type == EFI_HOB_TYPE_MEMORY_ALLOCATION && hob.file) return &hob;
  }
  return nullptr;
}

// The summary record by its marker, 8-byte aligned inside the loaded image.
std::optional<uint64_t> findSummary(const DecodedHob &module) {
  const board::PhysicalMemory &memory = board::Board::instance().memory();
  // The scan below reads through raw pointers, so the full range a HOB claims has to be RAM first.
  if (!memory.isRam(module.start, module.size)) return std::nullopt;
  const uint64_t marker = SAMPLE_DXE_SUMMARY_MARKER;
  // The bound leaves room for the whole record, not just its marker, so the later copy stays
  // inside the image.
  for (uint64_t at = module.start; at + sizeof(SAMPLE_DXE_SUMMARY) <= module.start + module.size; at += 8) {
    if (std::memcmp(reinterpret_cast<const void *>(static_cast<uintptr_t>(at)), &marker, sizeof(marker)) == 0) {
      return at;
    }
  }
  return std::nullopt;
}

bool agrees(const SAMPLE_DXE_SUMMARY &summary, const DecodedHobList &list, const DecodedHob *module) {
  // A list whose walk broke off is only partly counted, so no comparison is attempted.
  if (!summary.Complete || !list.error.empty()) return false;
  std::array<uint32_t, SAMPLE_DXE_COUNTED_TYPES> counts{};
  uint32_t unused = 0, other = 0, total = 0;
  for (const DecodedHob &hob : list.hobs) {
    // The decoded list includes the end marker but the summary's total does not: a PHIT, a CPU HOB
    // and the end marker count as 2.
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
  // Both sides must agree on whether a module exists before its name, base and length are
  // compared; the null test also guards the dereferences.
  bool same_module =
      (module != nullptr) == (summary.ModuleFound != 0) &&
      (module == nullptr || (image::sameGuid(*module->file, summary.ModuleName) &&
                             module->start == summary.ModuleBase && module->size == summary.ModuleLength));
  return same_counts && same_module && summary.HobList == list.address;
}

}  // namespace

std::optional<HandOff> inspectHandOff(const board::BootReport &report, const std::vector<image::ModuleFile> &modules) {
  if (!report.landing) return std::nullopt;
  HandOff hand_off;
  hand_off.landing = *report.landing;
  hand_off.hob_list = decodeHobList(hand_off.landing.rcx, modules);
  const DecodedHob *module = findModuleHob(hand_off.hob_list);
  if (module == nullptr || !hand_off.landing.returned) return hand_off;
  std::optional<uint64_t> at = findSummary(*module);
  if (!at) return hand_off;
  SAMPLE_DXE_SUMMARY summary;
  std::memcpy(&summary, reinterpret_cast<const void *>(static_cast<uintptr_t>(*at)), sizeof(summary));
  // Finding the marker only shows that the record is in the image; this flag shows that the core
  // filled it in.
  if (!summary.Ran) return hand_off;
  hand_off.dxe_summary = summary;
  hand_off.dxe_summary_address = *at;
  hand_off.summary_agrees = agrees(summary, hand_off.hob_list, module);
  return hand_off;
}

}  // namespace peisim
