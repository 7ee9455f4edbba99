// Reading the flash layout table: its walk to the terminating entry, and the
// entries it hands out.
#pragma once

#include "flash_layout_table.h"
#include "pei_services.h"

// The flash part ends at 4 GiB.
inline constexpr UINT64 FLASH_PART_END = 0x100000000ull;

// The table as found. It lies in flash, possibly unaligned, and its entries
// are read by copy.
struct FLASH_LAYOUT {
  CONST UINT8 *Table;
  UINT32 EntryCount;  // entries before the terminating one
  UINT64 FlashBase;   // of the flash part its volumes must lie in; it ends at 4 GiB
};

// Checks the data of the layout section: the 16-byte subtype GUID, then
// entries up to the one whose Size is 0, all within DataSize bytes. A table
// without its terminating entry there is EFI_VOLUME_CORRUPTED.
[[nodiscard]] EFI_STATUS ParseFlashLayout(CONST VOID *SectionData, UINTN DataSize, UINT64 FlashBase,
                                          FLASH_LAYOUT *Layout);

// TRUE when [BaseAddress, BaseAddress + Size) lies inside the flash part
// that begins at FlashBase and ends at 4 GiB, and is big enough for a
// volume header.
BOOLEAN LayoutEntryInFlash(CONST FLASH_LAYOUT_ENTRY *Entry, UINT64 FlashBase);

// A copy of entry Index. EFI_VOLUME_CORRUPTED when its volume does not lie
// inside the flash part; the copy is made all the same.
[[nodiscard]] EFI_STATUS ReadLayoutEntry(CONST FLASH_LAYOUT *Layout, UINT32 Index, FLASH_LAYOUT_ENTRY *Entry);

// Bytes of the table, its terminating entry included.
inline UINTN FlashLayoutTableSize(CONST FLASH_LAYOUT *Layout) {
  return ((UINTN)Layout->EntryCount + 1) * sizeof(FLASH_LAYOUT_ENTRY);
}
