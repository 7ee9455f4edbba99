// Where the board's memory lies. Every address is real and below 4 GiB.
#pragma once

#include <cstdint>

namespace board {

inline constexpr uint32_t kFlashBase = 0xFFA00000;
inline constexpr uint32_t kFlashSize = 0x00600000;  // ends at 4 GiB

inline constexpr uint32_t kPciExpressBase = 0xF8000000;
inline constexpr uint32_t kPciExpressSize = 0x00100000;  // bus 0

// Cache-as-RAM: the first page is SEC's own (interrupt table and hand-off
// record), then the PEI temporary RAM, then the stack at the top.
inline constexpr uint32_t kTempRamBase = 0xFEF00000;
inline constexpr uint32_t kTempRamSize = 0x00080000;
inline constexpr uint32_t kSecAreaSize = 0x00001000;
inline constexpr uint32_t kPeiTempRamBase = kTempRamBase + kSecAreaSize;
inline constexpr uint32_t kPeiTempRamSize = 0x0003F000;
inline constexpr uint32_t kStackBase = kPeiTempRamBase + kPeiTempRamSize;
inline constexpr uint32_t kStackSize = kTempRamBase + kTempRamSize - kStackBase;

// SEC's page: the interrupt table, with the services pointer slot just below
// it, and the hand-off record.
inline constexpr uint32_t kIdtBase = kTempRamBase + 0x100;
inline constexpr uint16_t kIdtLimit = 0x7FF;
inline constexpr uint32_t kHandOffAddress = kTempRamBase + 0x900;

// Outside the range the host's brk heap may use.
inline constexpr uint32_t kPermanentRamBase = 0x50000000;
inline constexpr uint32_t kPermanentRamSize = 0x08000000;

// A core record the board prepares outside a boot: high in permanent RAM, out
// of the way of the HOB lists and page allocations tests make.
inline constexpr uint32_t kBareCoreAddress = kPermanentRamBase + kPermanentRamSize - 0x10000;

}  // namespace board
