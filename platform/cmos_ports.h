// The clock chip's two index/data port pairs, as every owner of CMOS bytes
// that reaches the chip by port uses them: the lower bank keeps NMI off
// with bit 7 of its index, the upper bank takes its register number (bit 7
// set) as it stands.
#pragma once

#include "efi_types.h"

inline constexpr UINT16 CMOS_INDEX_PORT = 0x70;
inline constexpr UINT16 CMOS_DATA_PORT = 0x71;
inline constexpr UINT16 CMOS_UPPER_INDEX_PORT = 0x72;
inline constexpr UINT16 CMOS_UPPER_DATA_PORT = 0x73;
inline constexpr UINT8 CMOS_INDEX_NMI_DISABLE = 0x80;

inline constexpr UINT16 CMOS_LOWER_BANK_LAST = 0x7F;
inline constexpr UINT16 CMOS_UPPER_BANK_FIRST = 0x80;
inline constexpr UINT16 CMOS_UPPER_BANK_LAST = 0xFF;

// Register 0x00-0xFF of the chip; the index write and the data access
// follow each other with nothing in between.
UINT8 CmosPortRead(UINT8 Register);
VOID CmosPortWrite(UINT8 Register, UINT8 Value);
