/*
 * Turns what was recorded of a QEMU boot into a BootSummary. The run's end, texts and events are
 * copied into the report, the core's debug events are replayed into the PPI and notification lists
 * and decoded into the dispatch log, and the DXE stub's record supplies the stack figures, the HOB
 * list and the processor state. A boot that never reached the stub still gets a summary, with
 * error texts in place of the HOB list and the temporary RAM use.
 */
#include "tools/peisim/model/qemu_boot.h"

#include <algorithm>
#include <cstring>

#include "core/debug_events.h"
#include "image/flash.h"
#include "image/guid.h"
#include "qemu/q35_platform.h"

namespace peisim {

namespace {

// Maps QEMU's ways of ending to the board's, so that the views need only one set. A reset and a
// power-off become the same end.
board::BootEnd boardEnd(scenarios::QemuEnd end) {
  switch (end) {
    case scenarios::QemuEnd::kDebugExit: return board::BootEnd::kHandedOff;  // only the DXE stub writes it
    case scenarios::QemuEnd::kHalted: return board::BootEnd::kDeadLoop;
    case scenarios::QemuEnd::kReset:
    case scenarios::QemuEnd::kPoweredOff: return board::BootEnd::kReset;
    case scenarios::QemuEnd::kTimeout: return board::BootEnd::kTimeLimit;
  }
  // Reached only by a value outside the enum's cases. With no default label, compilers can warn
  // when a new QemuEnd lacks a case.
  return board::BootEnd::kReturned;
}

// SEC's hand-off record, as qemu/sec lays it out.
EFI_SEC_PEI_HAND_OFF secHandOff() {
  // Filled from the platform's constants, not from anything the guest sent, so it is there even
  // for a boot that ended early.
  EFI_SEC_PEI_HAND_OFF hand_off{};
  hand_off.DataSize = sizeof(EFI_SEC_PEI_HAND_OFF);
  hand_off.BootFirmwareVolumeBase = reinterpret_cast<VOID *>(uintptr_t{Q35_BOOT_VOLUME_BASE});
  hand_off.BootFirmwareVolumeSize = Q35_BOOT_VOLUME_SIZE;
  hand_off.TemporaryRamBase = reinterpret_cast<VOID *>(uintptr_t{Q35_TEMP_RAM_BASE});
  hand_off.TemporaryRamSize = Q35_TEMP_RAM_SIZE;
  hand_off.PeiTemporaryRamBase = reinterpret_cast<VOID *>(uintptr_t{Q35_PEI_TEMP_RAM_BASE});
  hand_off.PeiTemporaryRamSize = Q35_PEI_TEMP_RAM_SIZE;
  hand_off.StackBase = reinterpret_cast<VOID *>(uintptr_t{Q35_STACK_BASE});
  hand_off.StackSize = Q35_STACK_SIZE;
  return hand_off;
}

// The PPI database and the notifications as the core's events built them:
// a reinstall takes the place of the descriptor it replaced.
void databaseFromEvents(const std::vector<board::DebugEvent> &events, BootSummary &summary) {
  // Order matters here: a reinstall can only replace an entry that an earlier event added. Events
  // that do not decode are skipped.
  for (const board::DebugEvent &event : events) {
    if (event.event == PEI_DEBUG_EVENT_PPI_INSTALLED) {
      auto ppi = debugRecord<PEI_DEBUG_PPI_INSTALLED>(event);
      if (!ppi) continue;
      InstalledPpi entry{ppi->Guid, static_cast<uint32_t>(ppi->Descriptor), static_cast<uint32_t>(ppi->Interface)};
      auto same = std::find_if(summary.ppis.begin(), summary.ppis.end(), [&](const InstalledPpi &installed) {
        return image::sameGuid(installed.guid, ppi->Guid);
      });
      // The replaced entry keeps its place: installing A, then B, then reinstalling A leaves A
      // before B. A reinstall whose GUID is not listed yet is appended like a first install.
      if (ppi->Reinstalled != 0 && same != summary.ppis.end()) {
        *same = entry;
      } else {
        summary.ppis.push_back(entry);
      }
    } else if (event.event == PEI_DEBUG_EVENT_NOTIFY_REGISTERED) {
      auto notify = debugRecord<PEI_DEBUG_NOTIFY>(event);
      if (!notify) continue;
      // The last value tells dispatch-level notifications from callbacks, by the flag in the
      // descriptor.
      summary.notifications.push_back(
          {notify->Guid, notify->Flags, (notify->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH) != 0});
    } else if (event.event == PEI_DEBUG_EVENT_MEMORY_INSTALLED) {
      summary.memory_installed = true;
    }
  }
}

// The DXE stub's record: the processor it found, the temporary RAM PEI
// used and the HOB list it was handed.
void handOffFromRecord(const image::Bytes &data, const std::vector<image::ModuleFile> &modules, BootSummary &summary) {
  Q35_HAND_OFF_RECORD record{};
  if (data.size() < sizeof(record)) {
    summary.hob_list.error = "the DXE stub's record is " + std::to_string(data.size()) + " bytes, too short";
    return;
  }
  // Copied out rather than cast, since the received bytes need not be aligned for the record.
  std::memcpy(&record, data.data(), sizeof(record));
  // The stack and HOB sizes are taken before the list is checked, so they survive a list that
  // turns out unusable.
  summary.report.stack_used = record.TemporaryStackUsed;
  summary.temp_hob_bytes = record.TemporaryHobBytes;
  summary.memory_stack_base = record.MemoryStackBase;
  summary.memory_stack_size = record.MemoryStackSize;
  summary.memory_stack_used = record.MemoryStackUsed;
  const image::ByteView list = image::ByteView(data).subspan(sizeof(record));
  // The length is the guest's claim, held against what really followed the record: 0x1000 claimed
  // with 0x800 received is an error. No hand-off is set in that case.
  if (record.HobListLength == 0 || record.HobListLength > list.size()) {
    summary.hob_list.error = "the DXE stub sent no well-formed HOB list";
    return;
  }
  // The list's guest address goes along with the bytes, which lie elsewhere in this process. Bytes
  // past the stated length are left out.
  summary.hob_list = decodeHobList(list.first(record.HobListLength), record.HobList, modules);
  // The hand-off HOB opens a HOB list, so its fields are read from the very start of the bytes. A
  // list that begins otherwise leaves the summary's phit unset.
  if (!summary.hob_list.hobs.empty() && summary.hob_list.hobs.front().type == EFI_HOB_TYPE_HANDOFF) {
    EFI_HOB_HANDOFF_INFO_TABLE phit;
    std::memcpy(&phit, list.data(), sizeof(phit));
    summary.phit = {phit.EfiMemoryBottom,  phit.EfiMemoryTop,    phit.EfiFreeMemoryBottom,
                    phit.EfiFreeMemoryTop, phit.EfiEndOfHobList, phit.BootMode};
  }

  HandOff hand_off;
  hand_off.board_records = false;
  board::LongModeLanding &landing = hand_off.landing;
  landing.cr0 = record.Cr0;
  landing.cr3 = record.Cr3;
  landing.cr4 = record.Cr4;
  landing.efer = record.Efer;
  landing.cs = record.Cs;
  landing.ds = record.Ds;
  landing.es = record.Es;
  landing.ss = record.Ss;
  landing.rbx = record.EntryPoint;
  // The first argument of a call in the x64 UEFI convention, which for the DXE core's entry point
  // is the HOB list.
  landing.rcx = record.HobList;
  landing.rsp = record.Rsp;
  landing.entry_point = static_cast<uint32_t>(record.EntryPoint);
  hand_off.hob_list = summary.hob_list;
  summary.hand_off = std::move(hand_off);
}

}  // namespace

BootSummary inspectQemuBoot(const scenarios::QemuBoot &boot, image::ByteView flash,
                            const std::vector<image::ModuleFile> &modules, const DebugFileIndex *debug_files) {
  BootSummary summary;
  const scenarios::QemuBootEvents &recorded = boot.recorded;
  board::BootReport &report = summary.report;
  report.end = boardEnd(boot.end);
  report.post_codes = boot.post_codes;
  report.serial_text = boot.serial_text;
  report.checkpoints = recorded.checkpoints;
  report.events = recorded.events;
  report.debug_events = recorded.debug_events;
  report.hand_off = secHandOff();
  report.stack_size = Q35_STACK_SIZE;
  // Has to be set before the dispatch log is decoded, which is given a pointer to it. The image
  // ends at the top of flash, so its start follows from its size: 4 MiB below 4 GiB is 0xFFC00000.
  summary.machine_flash = MachineFlash{flash, image::kFlashTop - flash.size()};

  // The views have the core's records when its events came through.
  summary.core_found = !recorded.debug_events.empty();
  databaseFromEvents(recorded.debug_events, summary);
  summary.dispatch = decodeDispatchLog(recorded.debug_events, modules, debug_files, &*summary.machine_flash);
  if (recorded.hand_off) {
    handOffFromRecord(*recorded.hand_off, modules, summary);
  } else {
    summary.hob_list.error = "the boot ended before the DXE stub, which sends the HOB list";
    summary.temporary_ram_error = "not known: the boot ended before the DXE stub, which measures it";
  }
  return summary;
}

}  // namespace peisim
