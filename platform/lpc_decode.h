// I/O decode of the PCH LPC bridge (0:1F.0): the fixed ranges of register
// 0x80, their enables in register 0x82, and four generic ranges.
#pragma once

#include "efi_types.h"
#include "platform/register_field.h"

inline constexpr UINT16 LPC_IO_DECODE_RANGES = 0x80;
inline constexpr UINT16 LPC_IO_DECODE_ENABLES = 0x82;
inline constexpr UINT16 LPC_GENERIC_DECODE_FIRST = 0x84;  // then 0x88, 0x8C, 0x90
inline constexpr UINT32 LPC_GENERIC_DECODE_COUNT = 4;

// The I/O decode ranges register: each field an index into the bases its
// device may decode at.
inline constexpr REGISTER_FIELD LPC_RANGE_SERIAL_A = {0, 0x7};  // bits 2:0
inline constexpr REGISTER_FIELD LPC_RANGE_SERIAL_B = {4, 0x7};  // bits 6:4
inline constexpr REGISTER_FIELD LPC_RANGE_PARALLEL = {8, 0x3};  // bits 9:8
inline constexpr REGISTER_FIELD LPC_RANGE_FLOPPY = {12, 0x1};   // bit 12
// Fields that share no bit add up to their union.
static_assert(LPC_RANGE_SERIAL_A.Bits() + LPC_RANGE_SERIAL_B.Bits() + LPC_RANGE_PARALLEL.Bits() +
                      LPC_RANGE_FLOPPY.Bits() ==
                  (LPC_RANGE_SERIAL_A.Bits() | LPC_RANGE_SERIAL_B.Bits() | LPC_RANGE_PARALLEL.Bits() |
                   LPC_RANGE_FLOPPY.Bits()),
              "the devices' fields do not overlap");

// A generic decode range: its enable, its base's bits 15:2, and which of
// the address's bits 7:2 it ignores, so that it decodes a power-of-two block.
inline constexpr REGISTER_FIELD LPC_GENERIC_ENABLE = {0, 0x1};
inline constexpr REGISTER_FIELD LPC_GENERIC_BASE = {2, 0x3FFF};
inline constexpr REGISTER_FIELD LPC_GENERIC_ADDRESS_MASK = {18, 0x3F};

// The I/O decode enables register.
inline constexpr UINT16 LPC_ENABLE_SERIAL_A = 0x0001;
inline constexpr UINT16 LPC_ENABLE_SERIAL_B = 0x0002;
inline constexpr UINT16 LPC_ENABLE_PARALLEL = 0x0004;
inline constexpr UINT16 LPC_ENABLE_FLOPPY = 0x0008;
inline constexpr UINT16 LPC_ENABLE_GAME_200 = 0x0100;
inline constexpr UINT16 LPC_ENABLE_GAME_208 = 0x0200;
inline constexpr UINT16 LPC_ENABLE_KBC = 0x0400;
inline constexpr UINT16 LPC_ENABLE_MC = 0x0800;
inline constexpr UINT16 LPC_ENABLE_CONFIG_2E = 0x1000;
inline constexpr UINT16 LPC_ENABLE_CONFIG_4E = 0x2000;

// Device types of LpcSetFixedDecode.
inline constexpr UINT32 LPC_DECODE_FLOPPY = 1;
inline constexpr UINT32 LPC_DECODE_KBC_FIRST = 2;  // 2 to 5
inline constexpr UINT32 LPC_DECODE_KBC_LAST = 5;
inline constexpr UINT32 LPC_DECODE_SERIAL = 6;
inline constexpr UINT32 LPC_DECODE_PARALLEL = 7;
inline constexpr UINT32 LPC_DECODE_GAME = 8;
inline constexpr UINT32 LPC_DECODE_OTHER = 0xFF;

// Opens (Port != 0) or closes (Port = 0) a fixed decode. For serial ports
// Param selects port A (0) or B (1); 2 and above use a generic range.
[[nodiscard]] EFI_STATUS LpcSetFixedDecode(UINT16 Port, UINT8 Param, UINT32 Type);

// Opens or closes a generic range of Length bytes (4 to 0x100) at Port.
[[nodiscard]] EFI_STATUS LpcSetGenericDecode(UINT16 Port, UINT16 Length, BOOLEAN Enable);
