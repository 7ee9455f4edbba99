// Data-store items kept in bits of battery-backed CMOS RAM: finding an
// item in the platform's CMOS maps, reading and writing its bits through
// the CPU I/O PPI, refreshing and checking checksum ranges, and clearing
// the banks for a reload from defaults.
#pragma once

#include "platform/platform_data.h"

inline constexpr UINT8 CMOS_NO_CHECKSUM_RANGE = 0xFF;
inline constexpr UINT8 CMOS_INDEX_NMI_MASK = 0x80;  // set in every index byte
inline constexpr UINT8 CMOS_LAST_REGISTER = 0x7F;
inline constexpr UINT8 CMOS_FIRST_CLEARED_REGISTER = 0x10;  // of the first bank; the clock keeps 0x00-0x0F
// Of the first bank: where the clock keeps its century (the PC/AT place).
// A reload spares it with 0x00-0x0F, or the date would fall back to year 00xx.
inline constexpr UINT8 CMOS_CENTURY_REGISTER = 0x32;

// The bank table that DATA_CMOS_BANKS_HOB points at, or NULL. Without the
// CPU I/O PPI in the services table the banks cannot be reached, which
// counts as no table.
CONST DATA_CMOS_BANK *FindCmosBanks(CONST EFI_PEI_SERVICES **PeiServices);

// The platform's CMOS maps, one for each map HOB in HOB-list order: start
// with *HobCursor = NULL. Returns the map's first entry and its namespace,
// NULL after the last map.
CONST CMOS_MAP_ENTRY *NextCmosMap(CONST EFI_PEI_SERVICES **PeiServices, VOID **HobCursor, CONST EFI_GUID **Namespace);

// The first entry for Key in a CMOS map of Namespace, in HOB-list order, or NULL.
CONST CMOS_MAP_ENTRY *FindCmosItem(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Key, CONST EFI_GUID *Namespace);

// The item's bits, shifted down. An entry naming a bank the table lacks reads 0.
UINT8 CmosReadItem(CONST EFI_PEI_SERVICES **PeiServices, CONST DATA_CMOS_BANK *Banks, CONST CMOS_MAP_ENTRY *Entry);

// Writes Value into the item's bits and refreshes the entry's checksum range
// (none for CMOS_NO_CHECKSUM_RANGE or a range the bank's list lacks).
VOID CmosWriteItem(CONST EFI_PEI_SERVICES **PeiServices, CONST DATA_CMOS_BANK *Banks, CONST CMOS_MAP_ENTRY *Entry,
                   UINT8 Value);

// CmosWriteItem with the range that holds the item's register instead of
// the entry's own: how a write through SetData keeps its checksum right.
VOID CmosSetItem(CONST EFI_PEI_SERVICES **PeiServices, CONST DATA_CMOS_BANK *Banks, CONST CMOS_MAP_ENTRY *Entry,
                 UINT8 Value);

// Zeroes every register of every bank, except the first bank's clock:
// 0x00-0x0F and the century byte.
VOID CmosClearAll(CONST EFI_PEI_SERVICES **PeiServices, CONST DATA_CMOS_BANK *Banks);

// TRUE when every checksum range of every bank holds its sum.
BOOLEAN CmosChecksumsValid(CONST EFI_PEI_SERVICES **PeiServices, CONST DATA_CMOS_BANK *Banks);
