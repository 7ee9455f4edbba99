// What a finished boot left behind, read from the firmware's own records:
// the PPI database, the HOB list and the use of temporary RAM.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "efi_types.h"
#include "tools/peisim/data_store_summary.h"
#include "tools/peisim/dispatch_log.h"
#include "tools/peisim/hand_off.h"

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

struct HobSummary {
  uint16_t type;
  uint16_t length;
  uint32_t address;
};

struct PhitBounds {
  uint64_t memory_bottom, memory_top, free_bottom, free_top, end_of_list;
  uint32_t boot_mode;
};

struct BootSummary {
  board::BootReport report;
  bool core_found = false;  // the services pointer led to the core's record
  std::vector<InstalledPpi> ppis;
  std::vector<Notification> notifications;
  std::vector<HobSummary> hobs;
  PhitBounds phit{};
  bool memory_installed = false;
  // Temporary RAM used before memory: the HOB list's bytes and the stack.
  uint32_t temp_hob_bytes = 0;
  // Decoded from the core's debug-agent events by the boot command.
  DispatchLog dispatch;
  // Filled by the boot command, which knows CMOS before the boot.
  std::optional<DataStoreSummary> data_store;
  // What the DXE core was handed, when the boot got that far.
  std::optional<HandOff> hand_off;
};

BootSummary inspectBoot(const board::BootReport &report);

// Whether [address, address + length) lies in the board's temporary or
// permanent RAM, where a boot's records are.
bool inBoardRam(uint64_t address, uint64_t length);

}  // namespace peisim
