#include "tools/peisim/model/boot_summary.h"

#include <cstring>

#include "board/memory_map.h"
#include "core/pei_core_private.h"
#include "core/ppi_database.h"
#include "image/guid.h"
#include "pei_hob.h"
#include "tools/peisim/model/hob_decoder.h"

namespace peisim {

namespace {

template <typename T>
const T *at(uint64_t address) {
  return reinterpret_cast<const T *>(static_cast<uintptr_t>(address));
}

// The permanent-memory stack as its allocation HOB gives it, and how deep
// the firmware went from its top: the board filled the part below the
// stack pointer it switched to and saw how much of that was written.
void measureMemoryStack(BootSummary &summary) {
  constexpr EFI_GUID kStackGuid = EFI_HOB_MEMORY_ALLOC_STACK_GUID;
  for (const DecodedHob &hob : summary.hob_list.hobs) {
    if (hob.type != EFI_HOB_TYPE_MEMORY_ALLOCATION || !hob.guid || !image::sameGuid(*hob.guid, kStackGuid)) continue;
    summary.memory_stack_base = hob.start;
    summary.memory_stack_size = hob.size;
    const std::optional<board::StackUse> &used = summary.report.memory_stack;
    uint64_t top = hob.start + hob.size;
    if (used && used->base == hob.start && used->base + uint64_t{used->size} <= top) {
      summary.memory_stack_used = top - (used->base + used->size - used->used);
    }
    return;
  }
}

}  // namespace

bool inBoardRam(uint64_t address, uint64_t length) { return board::Board::instance().memory().isRam(address, length); }

BootSummary inspectBoot(const board::BootReport &report, const std::vector<image::ModuleFile> &modules) {
  BootSummary summary;
  summary.report = report;
  uint64_t services = report.services_pointer;
  uint64_t record = services - offsetof(PEI_CORE_PRIVATE, Services);
  if (services == 0 || !inBoardRam(record, sizeof(PEI_CORE_PRIVATE))) return summary;
  const PEI_CORE_PRIVATE *core = at<PEI_CORE_PRIVATE>(record);
  if (core->Signature != PEI_CORE_SIGNATURE) return summary;
  summary.core_found = true;
  summary.memory_installed = core->MemoryInstalled;

  UINT32 cursor = 0;
  while (const EFI_PEI_PPI_DESCRIPTOR *descriptor = PeiNextInstalledPpi(core, &cursor)) {
    summary.ppis.push_back({*descriptor->Guid, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(descriptor)),
                            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(descriptor->Ppi))});
  }
  cursor = 0;
  BOOLEAN dispatch = FALSE;
  while (const EFI_PEI_NOTIFY_DESCRIPTOR *descriptor = PeiNextNotification(core, &cursor, &dispatch)) {
    summary.notifications.push_back({*descriptor->Guid, static_cast<uint32_t>(descriptor->Flags), dispatch != FALSE});
  }

  const EFI_HOB_HANDOFF_INFO_TABLE *phit = core->HobList;
  summary.phit = {phit->EfiMemoryBottom,  phit->EfiMemoryTop,    phit->EfiFreeMemoryBottom,
                  phit->EfiFreeMemoryTop, phit->EfiEndOfHobList, phit->BootMode};
  summary.hob_list = decodeHobList(reinterpret_cast<uintptr_t>(phit), modules);
  measureMemoryStack(summary);

  // The list began in temporary RAM; the PHIT left there keeps the bounds it
  // had when the list moved, or has now when it never did.
  uint64_t temp_phit = reinterpret_cast<uintptr_t>(report.hand_off.PeiTemporaryRamBase);
  if (inBoardRam(temp_phit, sizeof(EFI_HOB_HANDOFF_INFO_TABLE))) {
    const EFI_HOB_HANDOFF_INFO_TABLE *first = at<EFI_HOB_HANDOFF_INFO_TABLE>(temp_phit);
    if (first->Header.HobType == EFI_HOB_TYPE_HANDOFF) {
      summary.temp_hob_bytes = static_cast<uint32_t>(first->EfiFreeMemoryBottom - temp_phit);
    }
  }
  return summary;
}

}  // namespace peisim
