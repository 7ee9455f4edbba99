#include "dxeipl/fv_publish.h"

#include "dxeipl/layout_reader.h"
#include "dxeipl/nested_volume.h"
#include "dxeipl/section_data.h"
#include "dxeipl/volume_publish.h"
#include "platform/base_lib.h"
#include "platform/guid_hob.h"
#include "platform/platform_data.h"

namespace {

constexpr EFI_GUID kLayoutHobGuid = FLASH_LAYOUT_HOB_GUID;
constexpr EFI_GUID kLayoutFileName = FLASH_LAYOUT_FILE_GUID;
// Has is true when at least one bit of its mask is set, so this mask matches an entry that either
// hook handles.
constexpr UINT32 kPublishedByAHook =
    FLASH_LAYOUT_ATTR_PRE_MEMORY | FLASH_LAYOUT_ATTR_POST_MEMORY | FLASH_LAYOUT_ATTR_COPY_TO_RAM;

// The layout file of the boot volume (instance 0), parsed. EFI_NOT_FOUND when
// there is none; a table that runs out of its section counts as none, as no
// entry of it can be trusted.
[[nodiscard]] EFI_STATUS FindFlashLayout(CONST EFI_PEI_SERVICES **PeiServices, FLASH_LAYOUT *Layout) {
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
  if (EFI_ERROR(ParseFlashLayout(Data, SectionDataSize(Data), FLASH_PART_END - gFlashArea.FlashSize, Layout))) {
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

BOOLEAN Has(CONST FLASH_LAYOUT_ENTRY &Entry, UINT32 Attribute) { return (Entry.Attributes & Attribute) != 0; }

// A hook's failure switches the boot to recovery unless the entry says not to.
VOID OnHookFailure(CONST EFI_PEI_SERVICES **PeiServices, CONST FLASH_LAYOUT_ENTRY &Entry, EFI_STATUS Status) {
  if (EFI_ERROR(Status) && !Has(Entry, FLASH_LAYOUT_ATTR_NO_RECOVERY)) EnterRecoveryMode(PeiServices);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI FvPublishPreMemoryHook(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  FLASH_LAYOUT Layout;
  if (EFI_ERROR(FindFlashLayout(PeiServices, &Layout))) return EFI_SUCCESS;
  for (UINT32 Index = 0; Index < Layout.EntryCount; Index++) {
    FLASH_LAYOUT_ENTRY Entry;
    EFI_STATUS Status = ReadLayoutEntry(&Layout, Index, &Entry);
    // Attributes are tested before Status, since a failed read still has to be matched to this
    // pass and to its recovery setting.
    if (!Has(Entry, FLASH_LAYOUT_ATTR_PRE_MEMORY)) continue;
    if (!EFI_ERROR(Status)) Status = PublishVolume(PeiServices, &Entry, FALSE);
    OnHookFailure(PeiServices, Entry, Status);
  }
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI FvPublishPostMemoryHook(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  FLASH_LAYOUT Layout;
  if (EFI_ERROR(FindFlashLayout(PeiServices, &Layout))) return EFI_SUCCESS;
  EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION;
  (*PeiServices)->GetBootMode(PeiServices, &BootMode);
  for (UINT32 Index = 0; Index < Layout.EntryCount; Index++) {
    FLASH_LAYOUT_ENTRY Entry;
    EFI_STATUS Status = ReadLayoutEntry(&Layout, Index, &Entry);
    // POST_MEMORY wins over COPY_TO_RAM: an entry with both bits is published without being
    // copied.
    if (Has(Entry, FLASH_LAYOUT_ATTR_POST_MEMORY)) {
      if (!EFI_ERROR(Status)) Status = PublishVolume(PeiServices, &Entry, FALSE);
    } else if (Has(Entry, FLASH_LAYOUT_ATTR_COPY_TO_RAM) && BootMode != BOOT_ON_S3_RESUME) {
      // On S3 resume memory holds the OS: nothing is copied there.
      if (!EFI_ERROR(Status)) Status = CopyVolumeToMemory(PeiServices, &Entry);
      // Status carries the first failure through, so a volume whose copy failed is not published.
      if (!EFI_ERROR(Status)) Status = PublishVolume(PeiServices, &Entry, FALSE);
    } else {
      continue;
    }
    OnHookFailure(PeiServices, Entry, Status);
  }
  return EFI_SUCCESS;
}

EFI_STATUS PublishFlashVolumes(CONST EFI_PEI_SERVICES **PeiServices) {
  FLASH_LAYOUT Layout;
  if (EFI_ERROR(FindFlashLayout(PeiServices, &Layout))) return EFI_SUCCESS;
  for (UINT32 Index = 0; Index < Layout.EntryCount; Index++) {
    FLASH_LAYOUT_ENTRY Entry;
    BOOLEAN InFlash = !EFI_ERROR(ReadLayoutEntry(&Layout, Index, &Entry));
    if (Has(Entry, FLASH_LAYOUT_ATTR_DXE)) {
      // Failures are ignored here: DXE still gets every volume that passed,
      // and looks for its core in what it gets. An entry outside the flash
      // is not read.
      if (!InFlash) continue;
      if (!Has(Entry, kPublishedByAHook)) (VOID) PublishVolume(PeiServices, &Entry, FALSE);
      if (Has(Entry, FLASH_LAYOUT_ATTR_NESTED_VOLUME)) (VOID) PublishNestedVolume(PeiServices, &Entry);
    } else if (Has(Entry, kPublishedByAHook)) {
      HideVolume(PeiServices, &Entry);
    }
  }
  UINTN TableSize = FlashLayoutTableSize(&Layout);
  VOID *Copy = BuildGuidHob(PeiServices, &kLayoutHobGuid, TableSize);
  if (Copy != nullptr) CopyMem(Copy, Layout.Table, TableSize);
  return EFI_SUCCESS;
}
