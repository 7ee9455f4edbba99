/*
 * Boots a layout with the real core on the board, rebuilds the dispatch outcome from what the boot
 * left behind and sets it against the reference. dispatchOnBoard loads the flash image, runs until
 * the dispatch-ended event, replays the debug events in order for passes and starts, then reads
 * the core's PPI database. compareDispatch reduces the result to a string that is empty on
 * agreement. The board is one shared instance and SEC's PPI list is static, so boots must run one
 * after another.
 */
#include "fuzz/reference/board_dispatch.h"

#include <cstring>

#include "core/debug_events.h"
#include "core/pei_core_private.h"
#include "pi_firmware_volume.h"
#include "ppi/firmware_volume_info.h"
#include "tools/peisim/model/dispatch_log.h"
#include "tools/peisim/model/fault_report.h"
#include "tools/peisim/render/fault_view.h"

namespace fuzz {

namespace {

const EFI_GUID kPpis[SAMPLE_SCRIPT_PPIS] = SAMPLE_SCRIPT_PPI_GUIDS;
const EFI_GUID kVolumeInfoPpiGuid = EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID;
const EFI_GUID kFfs2Guid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
// A boot of 256 PEIMs takes a few milliseconds; one that runs for seconds
// loops.
constexpr double kCpuSeconds = 5;

// SEC's PPI list, alive for the boot.
struct SecPpis {
  EFI_PEI_FIRMWARE_VOLUME_INFO_PPI volumes[kLayoutMaxVolumes];
  EFI_PEI_PPI_DESCRIPTOR descriptors[kLayoutMaxVolumes];
};
SecPpis gSec;

// Packs the announced volumes densely, whatever their numbers: with volumes 1 and 3 announced,
// entries 0 and 1 are filled and entry 1 ends the list.
const EFI_PEI_PPI_DESCRIPTOR *secPpis(const Layout &layout) {
  size_t count = 0;
  for (uint32_t v = 1; v < layout.volumes.size(); v++) {
    if (!layout.volumes[v].announced_by_sec) continue;
    gSec.volumes[count] = {kFfs2Guid, reinterpret_cast<void *>(uintptr_t{kLayoutVolumeBase[v]}), 0, nullptr, nullptr};
    // Assigning the whole descriptor resets Flags too, which clears a terminator left here by an
    // earlier boot with a shorter list.
    gSec.descriptors[count] = {EFI_PEI_PPI_DESCRIPTOR_PPI, const_cast<EFI_GUID *>(&kVolumeInfoPpiGuid),
                               &gSec.volumes[count]};
    count++;
  }
  // Without entries there is no last descriptor to carry the terminating flag, so the result is
  // null.
  if (count == 0) return nullptr;
  gSec.descriptors[count - 1].Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  return gSec.descriptors;
}

std::optional<uint32_t> numberOf(const EFI_GUID *guid) {
  if (guid == nullptr) return std::nullopt;
  for (uint32_t n = 0; n < SAMPLE_SCRIPT_PPIS; n++) {
    if (std::memcmp(guid, &kPpis[n], sizeof(EFI_GUID)) == 0) return n;
  }
  return std::nullopt;
}

StartKind kindOf(uint32_t kind) {
  switch (kind) {
    case PEI_DEBUG_START_SHADOW_PASS: return StartKind::kShadowPass;
    case PEI_DEBUG_START_SHADOW_NOW: return StartKind::kShadowNow;
    default: return StartKind::kDispatch;
  }
}

}  // namespace

BoardDispatch dispatchOnBoard(const LayoutBuilder &builder, const Layout &layout) {
  board::Board &board = board::Board::instance();
  // A fuzzer boots thousands of layouts: what earlier boots recorded (the
  // bus trace above all) would grow without end.
  board.forgetRecords();
  board.loadFlash(builder.flash(layout));
  // A fresh clock each time, so that the hooks take the same path for the
  // same input.
  board.restoreFactoryClock();
  board::BootOptions options;
  options.boot_volume = kLayoutVolumeBase[0];
  options.sec_ppis = secPpis(layout);
  options.stop_at_debug_event = PEI_DEBUG_EVENT_DISPATCH_ENDED;
  options.limits.cpu_seconds = kCpuSeconds;
  BoardDispatch result;
  result.report = board.boot(options);
  const board::BootReport &report = result.report;
  if (report.end != board::BootEnd::kStoppedAtEvent) {
    result.failure = "the boot " + board::describe(report.end) + " before dispatch ended";
    peisim::DispatchLog log = peisim::decodeDispatchLog(report.debug_events, {});
    if (std::optional<peisim::FaultReport> fault = peisim::analyseFault(report, log)) {
      result.failure += "\n" + peisim::faultText(*fault);
    }
    return result;
  }

  for (const board::DebugEvent &event : report.debug_events) {
    if (event.event == PEI_DEBUG_EVENT_PASS_STARTED) {
      std::optional<PEI_DEBUG_PASS_STARTED> pass = peisim::debugRecord<PEI_DEBUG_PASS_STARTED>(event);
      // A resumed pass continues one already counted, so starts after it keep the same number. The
      // count goes up before the pass's starts are seen, which makes the first pass 1.
      if (pass && pass->Resumed == 0) result.outcome.passes++;
    } else if (event.event == PEI_DEBUG_EVENT_PEIM_STARTED) {
      std::optional<PEI_DEBUG_PEIM_STARTED> start = peisim::debugRecord<PEI_DEBUG_PEIM_STARTED>(event);
      if (!start) continue;
      // The handle is the address of the FFS header, read in place after the boot has stopped.
      const auto *file = reinterpret_cast<const EFI_FFS_FILE_HEADER *>(uintptr_t{start->FileHandle});
      std::optional<std::pair<uint32_t, uint32_t>> peim = peimOfName(file->Name);
      if (!peim) {
        result.failure = "a start of a file that is no PEIM of the layout";
        return result;
      }
      result.outcome.starts.push_back({peim->first, peim->second, kindOf(start->Kind), result.outcome.passes});
    }
  }

  auto services = reinterpret_cast<const EFI_PEI_SERVICES **>(uintptr_t{report.services_pointer});
  const PEI_CORE_PRIVATE *core = PeiCorePrivateFromServices(services);
  // Checked before the slots are read, as a run that filled the database cannot be compared with
  // the model.
  if (core->InstalledCount > core->NotifyFloor) {
    result.failure = "the PPI database filled up: the layout reader lets scripts take too many slots";
    return result;
  }
  for (INT32 slot = 0; slot < core->InstalledCount; slot++) {
    // PPIs outside the scripts' table are skipped; the rest are listed in slot order, duplicates
    // included.
    if (std::optional<uint32_t> number = numberOf(core->Entries[slot].Ppi->Guid)) {
      result.outcome.ppis.push_back(*number);
    }
  }
  return result;
}

std::string compareDispatch(const LayoutBuilder &builder, const Layout &layout) {
  BoardDispatch real = dispatchOnBoard(builder, layout);
  // A failed boot has no full outcome, so its reason is returned as the difference and the
  // reference is not run.
  if (!real.failure.empty()) return real.failure;
  DispatchOutcome expected = referenceDispatch(layout);
  if (real.outcome == expected) return "";
  return "the core and the reference differ\n  core:      " + describe(real.outcome) +
         "\n  reference: " + describe(expected);
}

}  // namespace fuzz
