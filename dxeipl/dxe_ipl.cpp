#include "dxeipl/dxe_ipl.h"

#include "dxeipl/fv_publish.h"
#include "dxeipl/long_mode.h"
#include "dxeipl/memory_type_hob.h"
#include "pei_hob.h"
#include "pi_firmware_volume.h"
#include "platform/base_lib.h"
#include "platform/locate_ppi.h"
#include "ppi/end_of_pei.h"
#include "ppi/load_file.h"
#include "ppi/loaded_image.h"
#include "ppi/recovery_module.h"
#include "ppi/s3_resume.h"

namespace {

constexpr EFI_GUID kDxeIplPpiGuid = EFI_DXE_IPL_PPI_GUID;
constexpr EFI_GUID kLoadedImagePpiGuid = LOADED_IMAGE_PPI_GUID;
constexpr EFI_GUID kEndOfPeiGuid = EFI_PEI_END_OF_PEI_PHASE_PPI_GUID;
constexpr EFI_GUID kLoadFilePpiGuid = EFI_PEI_LOAD_FILE_PPI_GUID;
constexpr EFI_GUID kS3Resume2PpiGuid = EFI_PEI_S3_RESUME2_PPI_GUID;
constexpr EFI_GUID kS3ResumePpiGuid = PEI_S3_RESUME_PPI_GUID;
constexpr EFI_GUID kRecoveryModulePpiGuid = EFI_PEI_RECOVERY_MODULE_PPI_GUID;
constexpr EFI_GUID kModuleHobGuid = EFI_HOB_MEMORY_ALLOC_MODULE_GUID;

constexpr EFI_STATUS_CODE_TYPE kMajorError = EFI_ERROR_CODE | EFI_ERROR_MAJOR;

constinit CONST EFI_PEI_PPI_DESCRIPTOR kDxeIplDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&kDxeIplPpiGuid,
    (VOID *)&gDxeIplPpi,
};

constinit CONST EFI_PEI_PPI_DESCRIPTOR kEndOfPeiDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&kEndOfPeiGuid,
    nullptr,
};

// The DXE core's LOADED_IMAGE_PPI and its descriptor, filled just before
// the hand-off and kept for the end-of-PEI notifications. They live in pool
// memory: the database keeps pointers to them to the end of PEI, and the
// image's own data is not the DXE IPL's to write.
struct DXE_IPL_RECORD {
  LOADED_IMAGE_PPI DxeCoreImage;
  EFI_PEI_PPI_DESCRIPTOR DxeCoreImageDescriptor;
};

// What LoadFile returned for the DXE core.
struct DXE_CORE_IMAGE {
  EFI_PEI_FILE_HANDLE File;
  EFI_PHYSICAL_ADDRESS ImageAddress;
  UINT64 ImageSize;
  EFI_PHYSICAL_ADDRESS EntryPoint;
};

VOID Report(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  (*PeiServices)->ReportStatusCode(PeiServices, Type, Value, 0, nullptr, nullptr);
}

// A resume that works does not come back; one that does failed, and so did
// a boot without a resume PPI. Either way the platform is reset; should the
// reset come back too, the boot goes on as a normal one.
VOID ResumeFromS3(CONST EFI_PEI_SERVICES **PeiServices) {
  if (auto *Resume2 = LocatePpiInterface<EFI_PEI_S3_RESUME2_PPI>(PeiServices, &kS3Resume2PpiGuid)) {
    Resume2->S3RestoreConfig2(Resume2);
  } else if (auto *Resume = LocatePpiInterface<PEI_S3_RESUME_PPI>(PeiServices, &kS3ResumePpiGuid)) {
    Resume->S3RestoreConfig(PeiServices);
  } else {
    Report(PeiServices, kMajorError, DXE_IPL_EC_NO_S3_RESUME_PPI);
  }
  Report(PeiServices, kMajorError, DXE_IPL_EC_S3_RESUME_FAILED);
  (*PeiServices)->ResetSystem(PeiServices);
}

// TRUE when the recovery module loaded the recovery capsule; *StartIndex is
// then the first volume it published.
BOOLEAN LoadRecoveryCapsule(CONST EFI_PEI_SERVICES **PeiServices, UINTN *StartIndex) {
  UINTN Known = 0;
  EFI_PEI_FV_HANDLE Volume = nullptr;
  while (!EFI_ERROR((*PeiServices)->FfsFindNextVolume(PeiServices, Known, &Volume))) Known++;

  EFI_STATUS Status = EFI_NOT_FOUND;
  auto *Recovery = LocatePpiInterface<EFI_PEI_RECOVERY_MODULE_PPI>(PeiServices, &kRecoveryModulePpiGuid);
  if (Recovery == nullptr) {
    Report(PeiServices, kMajorError, DXE_IPL_EC_NO_RECOVERY_PPI);
  } else {
    Status = Recovery->LoadRecoveryCapsule((EFI_PEI_SERVICES **)PeiServices, Recovery);
  }
  if (EFI_ERROR(Status)) {
    Report(PeiServices, kMajorError, DXE_IPL_EC_RECOVERY_FAILED);
    return FALSE;
  }
  *StartIndex = Known;
  return TRUE;
}

// Tries every DXE core file of the volumes from StartIndex on, in order,
// until one loads. Returns the status of the last attempt.
[[nodiscard]] EFI_STATUS LoadDxeCore(CONST EFI_PEI_SERVICES **PeiServices, UINTN StartIndex, DXE_CORE_IMAGE *Image) {
  EFI_STATUS Status = EFI_NOT_FOUND;
  EFI_PEI_FV_HANDLE Volume = nullptr;
  for (UINTN Index = StartIndex; !EFI_ERROR((*PeiServices)->FfsFindNextVolume(PeiServices, Index, &Volume)); Index++) {
    EFI_PEI_FILE_HANDLE File = nullptr;
    while (!EFI_ERROR((*PeiServices)->FfsFindNextFile(PeiServices, EFI_FV_FILETYPE_DXE_CORE, Volume, &File))) {
      auto *LoadFile = LocatePpiInterface<EFI_PEI_LOAD_FILE_PPI>(PeiServices, &kLoadFilePpiGuid);
      if (LoadFile == nullptr) {
        Status = EFI_NOT_FOUND;
        continue;
      }
      UINT32 AuthenticationState = 0;
      Status = LoadFile->LoadFile(LoadFile, File, &Image->ImageAddress, &Image->ImageSize, &Image->EntryPoint,
                                  &AuthenticationState);
      if (!EFI_ERROR(Status)) {
        Image->File = File;
        return EFI_SUCCESS;
      }
    }
  }
  return Status;
}

// A failure only loses the HOB.
VOID BuildDxeCoreModuleHob(CONST EFI_PEI_SERVICES **PeiServices, CONST DXE_CORE_IMAGE *Image) {
  EFI_HOB_MEMORY_ALLOCATION_MODULE *Hob = nullptr;
  if (EFI_ERROR((*PeiServices)
                    ->CreateHob(PeiServices, EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof(EFI_HOB_MEMORY_ALLOCATION_MODULE),
                                (VOID **)&Hob))) {
    return;
  }
  EFI_HOB_MEMORY_ALLOCATION_HEADER *Allocation = &Hob->MemoryAllocationHeader;
  Allocation->Name = kModuleHobGuid;
  Allocation->MemoryBaseAddress = Image->ImageAddress;
  Allocation->MemoryLength = Image->ImageSize;
  Allocation->MemoryType = EfiBootServicesCode;
  SetMem(Allocation->Reserved, sizeof(Allocation->Reserved), 0);
  // A file handle is the file's header, which starts with its name.
  CopyMem(&Hob->ModuleName, Image->File, sizeof(EFI_GUID));
  Hob->EntryPoint = Image->EntryPoint;
}

// Replaces the loaded-image PPI the core published (it normally has) with
// the DXE core's, or installs it. Without pool for it the PPI is left as
// it is.
VOID PublishDxeCoreImage(CONST EFI_PEI_SERVICES **PeiServices, CONST DXE_CORE_IMAGE *Image) {
  DXE_IPL_RECORD *Record = nullptr;
  if (EFI_ERROR((*PeiServices)->AllocatePool(PeiServices, sizeof(DXE_IPL_RECORD), (VOID **)&Record))) return;
  Record->DxeCoreImage.ImageAddress = Image->ImageAddress;
  Record->DxeCoreImage.ImageSize = Image->ImageSize;
  Record->DxeCoreImage.FileHandle = Image->File;
  Record->DxeCoreImageDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                    (EFI_GUID *)&kLoadedImagePpiGuid, &Record->DxeCoreImage};
  EFI_PEI_PPI_DESCRIPTOR *Installed = nullptr;
  VOID *Ppi = nullptr;
  if (!EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &kLoadedImagePpiGuid, 0, &Installed, &Ppi))) {
    (*PeiServices)->ReInstallPpi(PeiServices, Installed, &Record->DxeCoreImageDescriptor);
  } else {
    (*PeiServices)->InstallPpi(PeiServices, &Record->DxeCoreImageDescriptor);
  }
}

}  // namespace

constinit CONST EFI_DXE_IPL_PPI gDxeIplPpi = {DxeIplEntry};

extern "C" EFI_STATUS EFIAPI DxeIplEntry(CONST EFI_DXE_IPL_PPI *, EFI_PEI_SERVICES **Services, VOID *HobList) {
  CONST EFI_PEI_SERVICES **PeiServices = (CONST EFI_PEI_SERVICES **)Services;
  Report(PeiServices, EFI_PROGRESS_CODE, PEI_CORE_PC_HANDOFF_TO_NEXT);
  EFI_BOOT_MODE BootMode = 0xFFFFFFFF;
  (*PeiServices)->GetBootMode(PeiServices, &BootMode);

  // Only the volumes of a recovery capsule are searched; every other path
  // searches the flash volumes from the first.
  UINTN StartIndex = 0;
  BOOLEAN Recovered = FALSE;
  if (BootMode == BOOT_ON_S3_RESUME) {
    ResumeFromS3(PeiServices);
  } else if (BootMode == BOOT_IN_RECOVERY_MODE || BootMode == BOOT_ON_FLASH_UPDATE) {
    Recovered = LoadRecoveryCapsule(PeiServices, &StartIndex);
  }
  // It always succeeds: a volume it cannot publish is left out.
  if (!Recovered) (VOID) PublishFlashVolumes(PeiServices);

  DXE_CORE_IMAGE Image = {};
  EFI_STATUS Status = LoadDxeCore(PeiServices, StartIndex, &Image);
  if (EFI_ERROR(Status)) {
    Report(PeiServices, kMajorError, DXE_IPL_EC_NO_DXE_CORE);
    return Status;
  }

  BuildDxeCoreModuleHob(PeiServices, &Image);
  BuildMemoryTypeInformationHob(PeiServices, BootMode);
  PublishDxeCoreImage(PeiServices, &Image);
  // Every notification on the end of PEI runs now, the last PEI code.
  (*PeiServices)->InstallPpi(PeiServices, &kEndOfPeiDescriptor);
  Report(PeiServices, EFI_PROGRESS_CODE, DXE_CORE_PC_ENTRY_POINT);

  HandOffToDxeCore(PeiServices, (UINT32)Image.EntryPoint, (UINT32)(UINTN)HobList);
  return EFI_NOT_FOUND;
}

extern "C" EFI_STATUS EFIAPI DxeIplInstallHook(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  return (*PeiServices)->InstallPpi(PeiServices, &kDxeIplDescriptor);
}
