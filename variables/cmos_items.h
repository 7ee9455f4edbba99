// Data-store items kept in bits of battery-backed CMOS RAM: finding an
// item in the platform's CMOS maps, reading and writing its bits through
// the CPU I/O PPI, refreshing and checking checksum ranges, and clearing
// the banks for a reload from defaults.
#pragma once

#include "platform/platform_data.h"

inline constexpr UINT8 CMOS_NO_CHECKSUM_RANGE = 0xFF;
inline constexpr UINT8 CMOS_LAST_REGISTER = 0x7F;
inline constexpr UINT8 CMOS_FIRST_CLEARED_REGISTER = 0x10;  // of the first bank; the clock keeps 0x00-0x0F
// The clock's register D and its valid-RAM bit: clear while the battery is dead.
inline constexpr UINT8 CMOS_BATTERY_REGISTER = 0x0D;
inline constexpr UINT8 CMOS_BATTERY_GOOD = 0x80;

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

// Zeroes the registers of every bank that are the data store's to clear, or
// no owner's, from 0x10 of the first bank (the clock keeps 0x00-0x0F) and
// 0x00 of every other. On the clock chip the CMOS map says which: the
// manager's registers, the century, the capsule marker and the controller
// byte are kept, and so are the error log's records while the chip kept its
// contents.
VOID CmosClearAll(CONST EFI_PEI_SERVICES **PeiServices, CONST DATA_CMOS_BANK *Banks, BOOLEAN ContentsKept);

// Whether a map entry's bits are among those CmosClearAll clears.
BOOLEAN CmosItemReloaded(CONST DATA_CMOS_BANK *Banks, CONST CMOS_MAP_ENTRY *Entry, BOOLEAN ContentsKept);

// Whether the clock chip behind the first bank kept its contents: its
// valid-RAM bit says the battery is good, and the bridge latched no power
// failure of the clock's well. TRUE when that bank is not the clock chip's
// lower bank, about which neither says anything.
BOOLEAN CmosContentsKept(CONST EFI_PEI_SERVICES **PeiServices, CONST DATA_CMOS_BANK *Banks);

// TRUE when every checksum range of every bank holds its sum.
BOOLEAN CmosChecksumsValid(CONST EFI_PEI_SERVICES **PeiServices, CONST DATA_CMOS_BANK *Banks);
