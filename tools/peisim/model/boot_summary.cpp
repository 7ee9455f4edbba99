#include "tools/peisim/model/boot_summary.h"

#include <algorithm>
#include <cstring>

#include "board/memory_map.h"
#include "core/debug_events.h"
#include "core/pei_core_private.h"
#include "core/ppi_database.h"
#include "image/guid.h"
#include "image/hex_text.h"
#include "pei_hob.h"
#include "tools/peisim/model/firmware_memory.h"
#include "tools/peisim/model/hob_decoder.h"
#include "variables/data_store.h"

namespace peisim {

namespace {

using image::hexText;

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

std::string pointerText(const void *pointer) { return hexText(reinterpret_cast<uintptr_t>(pointer)); }

// A slot's descriptor, and the GUID it names, read where they lie; when
// either lies outside memory, nothing, and the reason in *error.
template <typename Descriptor>
std::optional<std::pair<Descriptor, EFI_GUID>> readSlot(const Descriptor *pointer, size_t slot, std::string *error) {
  std::string where = "PPI database overwritten: slot " + std::to_string(slot);
  std::optional<Descriptor> descriptor = loadRecord(pointer);
  if (!descriptor) {
    *error = where + " points outside memory (" + pointerText(pointer) + ")";
    return std::nullopt;
  }
  std::optional<EFI_GUID> guid = loadRecord(descriptor->Guid);
  if (!guid) {
    *error = where + " holds a descriptor whose GUID lies outside memory (" + pointerText(descriptor->Guid) + ")";
    return std::nullopt;
  }
  return std::make_pair(*descriptor, *guid);
}

// The database's PPIs: a slot that leads outside memory ends the list with
// the reason.
void readPpis(const PEI_CORE_PRIVATE &core, BootSummary &summary) {
  if (core.InstalledCount < 0 || core.InstalledCount > core.NotifyFloor + 1 ||
      core.InstalledCount > static_cast<INT32>(PEI_PPI_DATABASE_SLOTS)) {
    summary.ppis_error = "PPI database overwritten: it counts " + std::to_string(core.InstalledCount) + " PPIs in " +
                         std::to_string(PEI_PPI_DATABASE_SLOTS) + " slots";
    return;
  }
  UINT32 cursor = 0;
  while (const EFI_PEI_PPI_DESCRIPTOR *pointer = PeiNextInstalledPpi(&core, &cursor)) {
    auto read = readSlot(pointer, cursor - 1, &summary.ppis_error);
    if (!read) return;
    summary.ppis.push_back({read->second, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)),
                            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(read->first.Ppi))});
  }
}

// The notifications, down from the top slot, read as the PPIs are.
void readNotifications(const PEI_CORE_PRIVATE &core, BootSummary &summary) {
  if (core.NotifyFloor < core.InstalledCount - 1 || core.NotifyFloor >= static_cast<INT32>(PEI_PPI_DATABASE_SLOTS) ||
      core.DispatchFloor < core.NotifyFloor || core.DispatchFloor >= static_cast<INT32>(PEI_PPI_DATABASE_SLOTS)) {
    summary.notifications_error = "PPI database overwritten: its notifications begin at slot " +
                                  std::to_string(core.NotifyFloor + 1) + ", its dispatch notifications at slot " +
                                  std::to_string(core.DispatchFloor + 1);
    return;
  }
  UINT32 cursor = 0;
  BOOLEAN dispatch = FALSE;
  while (const EFI_PEI_NOTIFY_DESCRIPTOR *pointer = PeiNextNotification(&core, &cursor, &dispatch)) {
    auto read = readSlot(pointer, PEI_PPI_DATABASE_SLOTS - cursor, &summary.notifications_error);
    if (!read) return;
    summary.notifications.push_back({read->second, static_cast<uint32_t>(read->first.Flags), dispatch != FALSE});
  }
}

// The core's record the services pointer leads to, when it is there: the
// PPI database, the HOB list and what the stacks and temporary RAM held.
// A copy is read, so that what the checks see is what the walks read.
void readCoreRecord(BootSummary &summary, const std::vector<image::ModuleFile> &modules) {
  const board::BootReport &report = summary.report;
  uint64_t services = report.services_pointer;
  uint64_t record = services - offsetof(PEI_CORE_PRIVATE, Services);
  if (services == 0 || !inBoardRam(record, sizeof(PEI_CORE_PRIVATE))) return;
  std::optional<PEI_CORE_PRIVATE> core = loadRecord<PEI_CORE_PRIVATE>(record);
  if (!core) return;
  if (core->Signature != PEI_CORE_SIGNATURE) {
    summary.core_error = "The core's record at " + hexText(record) + " is overwritten: its signature reads " +
                         hexText(core->Signature, 8);
    return;
  }
  summary.core_found = true;
  summary.memory_installed = core->MemoryInstalled;
  readPpis(*core, summary);
  readNotifications(*core, summary);

  uint64_t phit_address = reinterpret_cast<uintptr_t>(core->HobList);
  std::optional<EFI_HOB_HANDOFF_INFO_TABLE> phit = loadRecord<EFI_HOB_HANDOFF_INFO_TABLE>(phit_address);
  if (!phit || phit->Header.HobType != EFI_HOB_TYPE_HANDOFF) {
    summary.hob_list.address = static_cast<uint32_t>(phit_address);
    summary.hob_list.error = "HOB list overwritten: the core's list at " + hexText(phit_address) +
                             (phit ? " begins with no PHIT" : " lies outside memory");
  } else {
    summary.phit = {phit->EfiMemoryBottom,  phit->EfiMemoryTop,    phit->EfiFreeMemoryBottom,
                    phit->EfiFreeMemoryTop, phit->EfiEndOfHobList, phit->BootMode};
    summary.hob_list = decodeHobList(phit_address, modules);
  }
  measureMemoryStack(summary);

  // The list began in temporary RAM; the PHIT left there keeps the bounds it
  // had when the list moved, or has now when it never did.
  uint64_t temp_phit = reinterpret_cast<uintptr_t>(report.hand_off.PeiTemporaryRamBase);
  std::optional<EFI_HOB_HANDOFF_INFO_TABLE> first = loadRecord<EFI_HOB_HANDOFF_INFO_TABLE>(temp_phit);
  if (first && first->Header.HobType == EFI_HOB_TYPE_HANDOFF && first->EfiFreeMemoryBottom >= temp_phit &&
      first->EfiFreeMemoryBottom - temp_phit <= report.hand_off.PeiTemporaryRamSize) {
    summary.temp_hob_bytes = static_cast<uint32_t>(first->EfiFreeMemoryBottom - temp_phit);
  }
}

// What each PEIM whose depex stayed false waits for, against the PPIs the
// boot installed.
void explainDepexes(BootSummary &summary) {
  PpiHistory history;
  for (const InstalledPpi &ppi : summary.ppis) history.at_end.insert(image::formatGuid(ppi.guid));
  for (const board::DebugEvent &event : summary.report.debug_events) {
    if (event.event != PEI_DEBUG_EVENT_PPI_INSTALLED) continue;
    if (std::optional<PEI_DEBUG_PPI_INSTALLED> installed = debugRecord<PEI_DEBUG_PPI_INSTALLED>(event)) {
      history.ever.insert(image::formatGuid(installed->Guid));
    }
  }
  for (NotStarted &peim : summary.dispatch.never_started) {
    if (peim.reason == "depex false") peim.depex = explainDepex(peim.file, peim.volume, history);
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
  explainDepexes(summary);
  if (inputs.cmos_before) {
    auto services = reinterpret_cast<const EFI_PEI_SERVICES **>(uintptr_t{report.services_pointer});
    // The data store is read through the firmware's own walks, which a
    // wrecked boot can make fault or loop: that ends the reading only.
    board::Board &board = board::Board::instance();
    board::BootReport read = board.inspect([&] {
      summary.data_store = inspectDataStore(summary.core_found ? services : nullptr, *inputs.cmos_before,
                                            board.cmos().contents(), reported(report, CMOS_DEFAULTS_LOADED));
    });
    if (read.end != board::BootEnd::kReturned) {
      summary.data_store.reset();
      std::optional<FaultReport> why = analyseFault(read, summary.dispatch);
      summary.read_errors.push_back("the data store could not be read: the firmware's walk of its records ended in " +
                                    (why ? why->kind : board::describe(read.end)));
    }
  }
  return summary;
}

}  // namespace peisim
