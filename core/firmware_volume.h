// Known firmware volumes, the file walk and the file and volume services.
#pragma once

#include "core/pei_core_private.h"

extern "C" {
[[nodiscard]] EFI_STATUS EFIAPI PeiFfsFindNextVolume(CONST EFI_PEI_SERVICES **PeiServices, UINTN Instance,
                                                     EFI_PEI_FV_HANDLE *VolumeHandle);
[[nodiscard]] EFI_STATUS EFIAPI PeiFfsFindNextFile(CONST EFI_PEI_SERVICES **PeiServices, EFI_FV_FILETYPE SearchType,
                                                   CONST EFI_PEI_FV_HANDLE FvHandle, EFI_PEI_FILE_HANDLE *FileHandle);
[[nodiscard]] EFI_STATUS EFIAPI PeiFfsFindFileByName(CONST EFI_GUID *FileName, CONST EFI_PEI_FV_HANDLE VolumeHandle,
                                                     EFI_PEI_FILE_HANDLE *FileHandle);
[[nodiscard]] EFI_STATUS EFIAPI PeiFfsGetFileInfo(CONST EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo);
[[nodiscard]] EFI_STATUS EFIAPI PeiFfsGetVolumeInfo(EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO *VolumeInfo);
}

// The core's internal search type: a PEIM or a combined PEIM/driver.
inline constexpr EFI_FV_FILETYPE PEI_SEARCH_TYPE_PEIM = 0xFF;

// Finds a file by name, or the next file of SearchType after *FileHandle
// (from the first file when it is NULL). Notes the a priori file on the way
// when AprioriFile is given.
[[nodiscard]] EFI_STATUS PeiFindFileEx(EFI_PEI_FV_HANDLE VolumeHandle, CONST EFI_GUID *FileName,
                                       EFI_FV_FILETYPE SearchType, EFI_PEI_FILE_HANDLE *FileHandle,
                                       EFI_PEI_FILE_HANDLE *AprioriFile);

// TRUE when a volume of the dispatch table contains FileHandle; that volume
// is stored in *VolumeHandle.
BOOLEAN PeiFindOwnerVolume(EFI_PEI_FILE_HANDLE FileHandle, EFI_PEI_FV_HANDLE *VolumeHandle);

// Boot volume into both lists, and the volume-info notification (first entry).
[[nodiscard]] EFI_STATUS PeiInitializeVolumes(CONST EFI_PEI_SERVICES **PeiServices,
                                              CONST EFI_SEC_PEI_HAND_OFF *SecCoreData);
