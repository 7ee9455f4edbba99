#include "core/firmware_volume.h"

#include "core/ppi_database.h"
#include "pi_firmware_volume.h"
#include "platform/base_lib.h"
#include "ppi/firmware_volume_info.h"

namespace {

constexpr EFI_GUID kFfs2Guid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
constexpr EFI_GUID kFvInfoPpiGuid = EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID;

EFI_STATUS EFIAPI VolumeInfoNotify(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *Ppi) {
  PEI_CORE_PRIVATE *Private = PeiCorePrivateFromServices((CONST EFI_PEI_SERVICES **)PeiServices);
  CONST EFI_PEI_FIRMWARE_VOLUME_INFO_PPI *Info = (CONST EFI_PEI_FIRMWARE_VOLUME_INFO_PPI *)Ppi;
  if (CompareGuid(&Info->FvFormat, &kFfs2Guid)) {
    for (UINT32 Index = 0; Index < Private->FvCount; Index++) {
      if (Private->Fv[Index].FvHeader == Info->FvInfo) return EFI_SUCCESS;
    }
    // The lists hold eight volumes; a ninth is ignored rather than written
    // past the end.
    if (Private->FvCount < PEI_CORE_MAX_FV) {
      Private->Fv[Private->FvCount].FvHeader = Info->FvInfo;
      Private->FvCount++;
    }
  }
  if (Private->VolumeCount < PEI_CORE_MAX_FV) {
    Private->Volumes[Private->VolumeCount] = Info->FvInfo;
    Private->VolumeCount++;
  }
  return EFI_SUCCESS;
}

constinit CONST EFI_PEI_NOTIFY_DESCRIPTOR kVolumeInfoNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&kFvInfoPpiGuid,
    VolumeInfoNotify,
};

}  // namespace

VOID PeiInitializeVolumes(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_SEC_PEI_HAND_OFF *SecCoreData) {
  PEI_CORE_PRIVATE *Private = PeiCorePrivateFromServices(PeiServices);
  Private->Fv[0].FvHeader = SecCoreData->BootFirmwareVolumeBase;
  Private->FvCount = 1;
  Private->Volumes[0] = SecCoreData->BootFirmwareVolumeBase;
  Private->VolumeCount = 1;
  PeiNotifyPpi(PeiServices, &kVolumeInfoNotify);
}

extern "C" EFI_STATUS EFIAPI PeiFfsFindNextVolume(CONST EFI_PEI_SERVICES **PeiServices, UINTN Instance,
                                                  EFI_PEI_FV_HANDLE *VolumeHandle) {
  if (VolumeHandle == nullptr) return EFI_INVALID_PARAMETER;
  PEI_CORE_PRIVATE *Private = PeiCorePrivateFromServices(PeiServices);
  if (Instance >= Private->VolumeCount) return EFI_NOT_FOUND;
  *VolumeHandle = Private->Volumes[Instance];
  return EFI_SUCCESS;
}

// The file walk comes with the volume reader; until then no volume holds files.
EFI_STATUS PeiFindFileEx(EFI_PEI_FV_HANDLE, CONST EFI_GUID *, EFI_FV_FILETYPE, EFI_PEI_FILE_HANDLE *,
                         EFI_PEI_FILE_HANDLE *) {
  return EFI_NOT_FOUND;
}

extern "C" EFI_STATUS EFIAPI PeiFfsFindNextFile(CONST EFI_PEI_SERVICES **, EFI_FV_FILETYPE SearchType,
                                                CONST EFI_PEI_FV_HANDLE FvHandle, EFI_PEI_FILE_HANDLE *FileHandle) {
  return PeiFindFileEx(FvHandle, nullptr, SearchType, FileHandle, nullptr);
}

extern "C" EFI_STATUS EFIAPI PeiFfsFindFileByName(CONST EFI_GUID *FileName, CONST EFI_PEI_FV_HANDLE VolumeHandle,
                                                  EFI_PEI_FILE_HANDLE *FileHandle) {
  if (FileName == nullptr || VolumeHandle == nullptr || FileHandle == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = PeiFindFileEx(VolumeHandle, FileName, 0, FileHandle, nullptr);
  if (Status == EFI_NOT_FOUND) *FileHandle = nullptr;
  return Status;
}

extern "C" EFI_STATUS EFIAPI PeiFfsGetFileInfo(CONST EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo) {
  if (FileHandle == nullptr || FileInfo == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_INVALID_PARAMETER;
}

extern "C" EFI_STATUS EFIAPI PeiFfsGetVolumeInfo(EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO *VolumeInfo) {
  if (VolumeInfo == nullptr) return EFI_INVALID_PARAMETER;
  CONST EFI_FIRMWARE_VOLUME_HEADER *Header = (CONST EFI_FIRMWARE_VOLUME_HEADER *)VolumeHandle;
  VolumeInfo->FvAttributes = Header->Attributes;
  CopyMem(&VolumeInfo->FvFormat, (VOID *)&Header->FileSystemGuid, sizeof(EFI_GUID));
  VolumeInfo->FvStart = VolumeHandle;
  VolumeInfo->FvSize = Header->FvLength;
  if (Header->ExtHeaderOffset != 0) {
    CopyMem(&VolumeInfo->FvName, (UINT8 *)VolumeHandle + Header->ExtHeaderOffset, sizeof(EFI_GUID));
  }
  return EFI_SUCCESS;
}
