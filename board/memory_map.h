// Where the board's memory lies. Every address is real and below 4 GiB.
#pragma once

#include <cstdint>

#include "board_layout.h"

namespace board {

inline constexpr uint32_t kFlashBase = BOARD_FLASH_BASE;
inline constexpr uint32_t kFlashSize = BOARD_FLASH_SIZE;  // ends at 4 GiB
static_assert(uint64_t{kFlashBase} + kFlashSize == 0x100000000ull, "the flash part ends at 4 GiB");

inline constexpr uint32_t kPciExpressBase = BOARD_PCI_EXPRESS_BASE;
inline constexpr uint32_t kPciExpressSize = BOARD_PCI_EXPRESS_SIZE;  // bus 0

// Below each stack of the firmware lies a guard that no access may touch,
// so that a stack that overflows faults at once rather than overwriting
// what lies below it. Large enough for a module's frame of several pages:
// modules are built without stack probes.
inline constexpr uint32_t kStackGuardSize = 0x00010000;

// Cache-as-RAM: the first page is SEC's own (interrupt table and hand-off
// record), then the PEI temporary RAM, the stack's guard, and the stack at
// the top.
inline constexpr uint32_t kTempRamBase = BOARD_TEMP_RAM_BASE;
inline constexpr uint32_t kTempRamSize = BOARD_TEMP_RAM_SIZE;
inline constexpr uint32_t kSecAreaSize = SEC_PAGE_SIZE;
inline constexpr uint32_t kPeiTempRamBase = kTempRamBase + kSecAreaSize;
inline constexpr uint32_t kPeiTempRamSize = 0x0002F000;
inline constexpr uint32_t kStackGuardBase = kPeiTempRamBase + kPeiTempRamSize;
inline constexpr uint32_t kStackBase = kStackGuardBase + kStackGuardSize;
inline constexpr uint32_t kStackSize = kTempRamBase + kTempRamSize - kStackBase;
static_assert(kStackSize == 0x40000, "the stack keeps its 256 KiB");

// SEC's page: the interrupt table, with the services pointer slot just below
// it, and the hand-off record.
inline constexpr uint32_t kIdtBase = kTempRamBase + SEC_PAGE_IDT_OFFSET;
inline constexpr uint16_t kIdtLimit = SEC_PAGE_IDT_LIMIT;
inline constexpr uint32_t kHandOffAddress = kTempRamBase + SEC_PAGE_HAND_OFF_OFFSET;

// Outside the range the host's brk heap may use. The core puts its stack at
// the bottom of the memory it is given; the guard just below the RAM keeps
// whatever the host might map there out of reach of an overflow.
inline constexpr uint32_t kPermanentRamBase = BOARD_RAM_BASE;
inline constexpr uint32_t kPermanentRamSize = BOARD_RAM_SIZE;
inline constexpr uint32_t kBelowPermanentRamGuardBase = kPermanentRamBase - kStackGuardSize;

// A core record the board prepares outside a boot: high in permanent RAM, out
// of the way of the HOB lists and page allocations tests make.
inline constexpr uint32_t kBareCoreAddress = kPermanentRamBase + kPermanentRamSize - 0x10000;

}  // namespace board
