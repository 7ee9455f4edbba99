// What a finished boot left behind, read from the firmware's own records:
// the PPI database, the HOB list and the use of temporary RAM.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "efi_types.h"
#include "tools/peisim/model/data_store_summary.h"
#include "tools/peisim/model/dispatch_log.h"
#include "tools/peisim/model/fault_report.h"
#include "tools/peisim/model/hand_off.h"
#include "tools/peisim/model/hob_decoder.h"

namespace peisim {

struct InstalledPpi {
  EFI_GUID guid;
  uint32_t descriptor;
  uint32_t interface;
};

struct Notification {
  EFI_GUID guid;
  uint32_t flags;
  bool dispatch;
};

struct PhitBounds {
  uint64_t memory_bottom, memory_top, free_bottom, free_top, end_of_list;
  uint32_t boot_mode;
};

struct BootSummary {
  board::BootReport report;
  bool core_found = false;  // the services pointer led to the core's record
  // Why the record the services pointer leads to is not the core's: it was
  // overwritten; empty when it is, or when the pointer leads nowhere.
  std::string core_error;
  std::vector<InstalledPpi> ppis;
  std::vector<Notification> notifications;
  // Why a list was read only in part: the database was overwritten.
  std::string ppis_error;
  std::string notifications_error;
  DecodedHobList hob_list;
  PhitBounds phit{};
  bool memory_installed = false;
  // Temporary RAM used before memory: the HOB list's bytes and the stack.
  uint32_t temp_hob_bytes = 0;
  // Why those figures are not known, when they are not (a machine that
  // measures them late in the boot, and the boot ended first).
  std::string temporary_ram_error;
  // The stack in permanent memory (its allocation HOB) and the bytes of it
  // the boot wrote, as the board measured them.
  uint64_t memory_stack_base = 0;
  uint64_t memory_stack_size = 0;
  uint64_t memory_stack_used = 0;
  // Decoded from the core's debug-agent events.
  DispatchLog dispatch;
  // When the inspection was given CMOS before the boot.
  std::optional<DataStoreSummary> data_store;
  // What the DXE core was handed, when the boot got that far.
  std::optional<HandOff> hand_off;
  // Why the boot did not end as firmware may end, when it did not.
  std::optional<FaultReport> fault;
  // The flash file names are read from, when the boot ran on another
  // machine than the board.
  std::optional<MachineFlash> machine_flash;
  // What could not be read after the boot, a line each.
  std::vector<std::string> read_errors;
};

// What the inspection needs besides the board's report.
struct BootInputs {
  // Name the files the HOBs and the loaded images refer to.
  std::vector<image::ModuleFile> modules;
  // Where the images' debug files are found by their identity, when given.
  const DebugFileIndex *debug_files = nullptr;
  // The clock chip before the boot: what the data store did is read only
  // with it, as the bytes it changed are part of that.
  std::optional<CmosBytes> cmos_before;
};

// Everything a boot shows, read while the board still holds what the boot
// left (the next power cycle clears RAM).
BootSummary inspectBoot(const board::BootReport &report, const BootInputs &inputs = {});

// Whether [address, address + length) lies in the board's temporary or
// permanent RAM, where a boot's records are.
bool inBoardRam(uint64_t address, uint64_t length);

}  // namespace peisim
