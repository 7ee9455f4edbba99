#include "dxeipl/layout_reader.h"

#include "pi_firmware_volume.h"
#include "platform/base_lib.h"
#include "platform/platform_data.h"

namespace {

constexpr EFI_GUID kLayoutFileName = FLASH_LAYOUT_FILE_GUID;
constexpr UINT64 kFlashTop = 0x100000000ull;
// The table follows the subtype GUID of its section.
constexpr UINTN kTableOffset = sizeof(EFI_FREEFORM_SUBTYPE_GUID_SECTION) - sizeof(EFI_COMMON_SECTION_HEADER);

// Bytes of data behind a section header the core's search has bounded.
UINT32 SectionDataSize(CONST VOID *SectionData) {
  CONST UINT8 *Header = (CONST UINT8 *)SectionData - sizeof(EFI_COMMON_SECTION_HEADER);
  return EFI_SIZE24(Header) - (UINT32)sizeof(EFI_COMMON_SECTION_HEADER);
}

}  // namespace

EFI_STATUS ParseFlashLayout(CONST VOID *SectionData, UINTN DataSize, FLASH_LAYOUT *Layout) {
  if (DataSize < kTableOffset) return EFI_VOLUME_CORRUPTED;
  CONST UINT8 *Table = (CONST UINT8 *)SectionData + kTableOffset;
  UINTN Room = (DataSize - kTableOffset) / sizeof(FLASH_LAYOUT_ENTRY);
  for (UINTN Index = 0; Index < Room; Index++) {
    CONST UINT8 *Entry = Table + Index * sizeof(FLASH_LAYOUT_ENTRY);
    if (ReadUnaligned<UINT32>(Entry + offsetof(FLASH_LAYOUT_ENTRY, Size)) == 0) {
      Layout->Table = Table;
      Layout->EntryCount = (UINT32)Index;
      return EFI_SUCCESS;
    }
  }
  return EFI_VOLUME_CORRUPTED;
}

EFI_STATUS FindFlashLayout(CONST EFI_PEI_SERVICES **PeiServices, FLASH_LAYOUT *Layout) {
  EFI_PEI_FV_HANDLE BootVolume = nullptr;
  if (EFI_ERROR((*PeiServices)->FfsFindNextVolume(PeiServices, 0, &BootVolume))) return EFI_NOT_FOUND;
  EFI_PEI_FILE_HANDLE File = nullptr;
  for (;;) {
    if (EFI_ERROR((*PeiServices)->FfsFindNextFile(PeiServices, EFI_FV_FILETYPE_FREEFORM, BootVolume, &File))) {
      return EFI_NOT_FOUND;
    }
    EFI_GUID Name = ReadUnaligned<EFI_GUID>(File);
    if (CompareGuid(&Name, &kLayoutFileName)) break;
  }
  VOID *Data = nullptr;
  if (EFI_ERROR((*PeiServices)->FfsFindSectionData(PeiServices, EFI_SECTION_FREEFORM_SUBTYPE_GUID, File, &Data))) {
    return EFI_NOT_FOUND;
  }
  // A table that runs out of its section is not trusted for any entry.
  if (EFI_ERROR(ParseFlashLayout(Data, SectionDataSize(Data), Layout))) return EFI_NOT_FOUND;
  return EFI_SUCCESS;
}

BOOLEAN LayoutEntryInFlash(CONST FLASH_LAYOUT_ENTRY *Entry, UINT64 FlashBase) {
  // Base and size are compared separately so that no sum can wrap.
  return Entry->BaseAddress >= FlashBase && Entry->BaseAddress < kFlashTop &&
         Entry->Size <= kFlashTop - Entry->BaseAddress && Entry->Size >= sizeof(EFI_FIRMWARE_VOLUME_HEADER);
}

EFI_STATUS ReadLayoutEntry(CONST FLASH_LAYOUT *Layout, UINT32 Index, FLASH_LAYOUT_ENTRY *Entry) {
  *Entry = ReadUnaligned<FLASH_LAYOUT_ENTRY>(Layout->Table + (UINTN)Index * sizeof(FLASH_LAYOUT_ENTRY));
  // An entry outside the part would have the firmware read memory that
  // holds no volume, or none at all: it fails like a volume without its
  // signature.
  return LayoutEntryInFlash(Entry, kFlashTop - gFlashArea.FlashSize) ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
}
