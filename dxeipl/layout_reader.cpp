#include "dxeipl/layout_reader.h"

#include "pi_firmware_volume.h"
#include "platform/base_lib.h"

namespace {

// The table follows the subtype GUID of its section.
constexpr UINTN kTableOffset = sizeof(EFI_FREEFORM_SUBTYPE_GUID_SECTION) - sizeof(EFI_COMMON_SECTION_HEADER);

}  // namespace

EFI_STATUS ParseFlashLayout(CONST VOID *SectionData, UINTN DataSize, UINT64 FlashBase, FLASH_LAYOUT *Layout) {
  if (DataSize < kTableOffset) return EFI_VOLUME_CORRUPTED;
  CONST UINT8 *Table = (CONST UINT8 *)SectionData + kTableOffset;
  UINTN Room = (DataSize - kTableOffset) / sizeof(FLASH_LAYOUT_ENTRY);
  for (UINTN Index = 0; Index < Room; Index++) {
    CONST UINT8 *Entry = Table + Index * sizeof(FLASH_LAYOUT_ENTRY);
    if (ReadUnaligned<UINT32>(Entry + offsetof(FLASH_LAYOUT_ENTRY, Size)) == 0) {
      Layout->Table = Table;
      Layout->EntryCount = (UINT32)Index;
      Layout->FlashBase = FlashBase;
      return EFI_SUCCESS;
    }
  }
  return EFI_VOLUME_CORRUPTED;
}

BOOLEAN LayoutEntryInFlash(CONST FLASH_LAYOUT_ENTRY *Entry, UINT64 FlashBase) {
  // Base and size are compared separately so that no sum can wrap.
  return Entry->BaseAddress >= FlashBase && Entry->BaseAddress < FLASH_PART_END &&
         Entry->Size <= FLASH_PART_END - Entry->BaseAddress && Entry->Size >= sizeof(EFI_FIRMWARE_VOLUME_HEADER);
}

EFI_STATUS ReadLayoutEntry(CONST FLASH_LAYOUT *Layout, UINT32 Index, FLASH_LAYOUT_ENTRY *Entry) {
  *Entry = ReadUnaligned<FLASH_LAYOUT_ENTRY>(Layout->Table + (UINTN)Index * sizeof(FLASH_LAYOUT_ENTRY));
  // An entry outside the part would have the firmware read memory that
  // holds no volume, or none at all: it fails like a volume without its
  // signature.
  return LayoutEntryInFlash(Entry, Layout->FlashBase) ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
}
