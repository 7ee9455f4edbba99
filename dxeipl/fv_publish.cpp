#include "dxeipl/fv_publish.h"

#include "dxeipl/layout_reader.h"
#include "dxeipl/nested_volume.h"
#include "dxeipl/volume_publish.h"
#include "platform/base_lib.h"
#include "platform/guid_hob.h"

namespace {

constexpr EFI_GUID kLayoutHobGuid = FLASH_LAYOUT_HOB_GUID;
constexpr UINT32 kPublishedByAHook =
    FLASH_LAYOUT_ATTR_PRE_MEMORY | FLASH_LAYOUT_ATTR_POST_MEMORY | FLASH_LAYOUT_ATTR_COPY_TO_RAM;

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
    if (Has(Entry, FLASH_LAYOUT_ATTR_POST_MEMORY)) {
      if (!EFI_ERROR(Status)) Status = PublishVolume(PeiServices, &Entry, FALSE);
    } else if (Has(Entry, FLASH_LAYOUT_ATTR_COPY_TO_RAM) && BootMode != BOOT_ON_S3_RESUME) {
      // On S3 resume memory holds the OS: nothing is copied there.
      if (!EFI_ERROR(Status)) Status = CopyVolumeToMemory(PeiServices, &Entry);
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
      if (!InFlash) continue;
      if (!Has(Entry, kPublishedByAHook)) PublishVolume(PeiServices, &Entry, FALSE);
      if (Has(Entry, FLASH_LAYOUT_ATTR_NESTED_VOLUME)) PublishNestedVolume(PeiServices, &Entry);
    } else if (Has(Entry, kPublishedByAHook)) {
      HideVolume(PeiServices, &Entry);
    }
  }
  UINTN TableSize = FlashLayoutTableSize(&Layout);
  VOID *Copy = BuildGuidHob(PeiServices, &kLayoutHobGuid, TableSize);
  if (Copy != nullptr) CopyMem(Copy, (VOID *)Layout.Table, TableSize);
  return EFI_SUCCESS;
}
