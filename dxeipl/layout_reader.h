// Finding the flash layout table in the boot volume and reading its entries.
#pragma once

#include "flash_layout.h"
#include "pei_services.h"

// The table as found. It lies in flash, possibly unaligned, and its entries
// are read by copy.
struct FLASH_LAYOUT {
  CONST UINT8 *Table;
  UINT32 EntryCount;  // entries before the terminating one
};

// Checks the data of the layout section: the 16-byte subtype GUID, then
// entries up to the one whose Size is 0, all within DataSize bytes. A table
// without its terminating entry there is EFI_VOLUME_CORRUPTED.
EFI_STATUS ParseFlashLayout(CONST VOID *SectionData, UINTN DataSize, FLASH_LAYOUT *Layout);

// The layout file of the boot volume (instance 0), parsed. EFI_NOT_FOUND when
// there is none; a damaged table counts as none.
EFI_STATUS FindFlashLayout(CONST EFI_PEI_SERVICES **PeiServices, FLASH_LAYOUT *Layout);

// TRUE when [BaseAddress, BaseAddress + Size) lies inside the flash part
// that begins at FlashBase and ends at 4 GiB, and is big enough for a
// volume header.
BOOLEAN LayoutEntryInFlash(CONST FLASH_LAYOUT_ENTRY *Entry, UINT64 FlashBase);

// A copy of entry Index. EFI_VOLUME_CORRUPTED when its volume does not lie
// inside this board's flash part; the copy is made all the same.
EFI_STATUS ReadLayoutEntry(CONST FLASH_LAYOUT *Layout, UINT32 Index, FLASH_LAYOUT_ENTRY *Entry);

// Bytes of the table, its terminating entry included.
inline UINTN FlashLayoutTableSize(CONST FLASH_LAYOUT *Layout) {
  return ((UINTN)Layout->EntryCount + 1) * sizeof(FLASH_LAYOUT_ENTRY);
}
