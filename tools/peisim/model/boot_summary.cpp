#include "tools/peisim/model/boot_summary.h"

#include <algorithm>
#include <cstring>

#include "board/memory_map.h"
#include "core/pei_core_private.h"
#include "core/ppi_database.h"
#include "image/guid.h"
#include "pei_hob.h"
#include "tools/peisim/model/hob_decoder.h"
#include "variables/data_store.h"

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

bool reported(const board::BootReport &report, uint32_t value) {
  return std::any_of(report.events.begin(), report.events.end(), [value](const board::BoardEvent &event) {
    return event.kind == board::EventKind::kStatusCodeBegin && event.value == value;
  });
}

// The core's record the services pointer leads to, when it is there: the
// PPI database, the HOB list and what the stacks and temporary RAM held.
void readCoreRecord(BootSummary &summary, const std::vector<image::ModuleFile> &modules) {
  const board::BootReport &report = summary.report;
  uint64_t services = report.services_pointer;
  uint64_t record = services - offsetof(PEI_CORE_PRIVATE, Services);
  if (services == 0 || !inBoardRam(record, sizeof(PEI_CORE_PRIVATE))) return;
  const PEI_CORE_PRIVATE *core = at<PEI_CORE_PRIVATE>(record);
  if (core->Signature != PEI_CORE_SIGNATURE) return;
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
}

}  // namespace

bool inBoardRam(uint64_t address, uint64_t length) { return board::Board::instance().memory().isRam(address, length); }

BootSummary inspectBoot(const board::BootReport &report, const BootInputs &inputs) {
  BootSummary summary;
  summary.report = report;
  summary.dispatch = decodeDispatchLog(report.debug_events, inputs.modules, inputs.debug_files);
  summary.fault = analyseFault(report, summary.dispatch);
  summary.hand_off = inspectHandOff(report, inputs.modules);
  readCoreRecord(summary, inputs.modules);
  if (inputs.cmos_before) {
    auto services = reinterpret_cast<const EFI_PEI_SERVICES **>(uintptr_t{report.services_pointer});
    summary.data_store =
        inspectDataStore(summary.core_found ? services : nullptr, *inputs.cmos_before,
                         board::Board::instance().cmos().contents(), reported(report, CMOS_DEFAULTS_LOADED));
  }
  return summary;
}

}  // namespace peisim
