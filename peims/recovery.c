/* The recovery module: loads the recovery image from the board's recovery
   medium into memory and, when it is a firmware volume, publishes it (a
   volume HOB and the volume info PPI), so the DXE IPL looks for the DXE core
   there. It runs only in recovery boots (its depex names the recovery PPI). */
#include "pei_hob.h"
#include "peim_lib.h"
#include "pi_firmware_volume.h"
#include "ppi/cpu_io.h"
#include "ppi/firmware_volume_info.h"
#include "ppi/recovery_module.h"
#include "sample_guids.h"

#define PAGE_SIZE 4096u
/* A recovery image larger than this is not a volume of this board. */
#define MAX_RECOVERY_IMAGE 0x01000000u

static CONST EFI_GUID kRecoveryModulePpiGuid = EFI_PEI_RECOVERY_MODULE_PPI_GUID;
static CONST EFI_GUID kVolumeInfoPpiGuid = EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID;

/* The image, read whole into pages; NULL without a usable medium. */
static EFI_FIRMWARE_VOLUME_HEADER *ReadMedium(CONST EFI_PEI_SERVICES **PeiServices, UINT32 *Size) {
  EFI_PEI_CPU_IO_PPI *CpuIo = (*PeiServices)->CpuIo;
  if (CpuIo == NULL) return NULL;
  *Size = CpuIo->IoRead32(PeiServices, CpuIo, SAMPLE_RECOVERY_MEDIUM_PORT + SAMPLE_RECOVERY_MEDIUM_SIZE);
  if (*Size < sizeof(EFI_FIRMWARE_VOLUME_HEADER) || *Size > MAX_RECOVERY_IMAGE) return NULL;
  EFI_PHYSICAL_ADDRESS Pages = 0;
  if ((*PeiServices)->AllocatePages(PeiServices, EfiBootServicesData, (*Size + PAGE_SIZE - 1) / PAGE_SIZE, &Pages) !=
      EFI_SUCCESS) {
    return NULL;
  }
  CpuIo->IoWrite32(PeiServices, CpuIo, SAMPLE_RECOVERY_MEDIUM_PORT + SAMPLE_RECOVERY_MEDIUM_OFFSET, 0);
  CpuIo->Io.Read(PeiServices, CpuIo, EfiPeiCpuIoWidthFifoUint32,
                 SAMPLE_RECOVERY_MEDIUM_PORT + SAMPLE_RECOVERY_MEDIUM_DATA, (*Size + 3) / 4, (VOID *)(UINTN)Pages);
  return (EFI_FIRMWARE_VOLUME_HEADER *)(UINTN)Pages;
}

static EFI_STATUS EFIAPI LoadRecoveryCapsule(EFI_PEI_SERVICES **Services, EFI_PEI_RECOVERY_MODULE_PPI *This) {
  (VOID) This;
  CONST EFI_PEI_SERVICES **PeiServices = (CONST EFI_PEI_SERVICES **)Services;
  UINT32 Size = 0;
  EFI_FIRMWARE_VOLUME_HEADER *Volume = ReadMedium(PeiServices, &Size);
  if (Volume == NULL) return EFI_NOT_FOUND;
  if (Volume->Signature != EFI_FVH_SIGNATURE || Volume->FvLength > Size || Volume->FvLength < Volume->HeaderLength) {
    return EFI_VOLUME_CORRUPTED;
  }

  EFI_HOB_FIRMWARE_VOLUME *Hob = NULL;
  EFI_STATUS Status = (*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_FV, sizeof(*Hob), (VOID **)&Hob);
  if (Status != EFI_SUCCESS) return Status;
  Hob->BaseAddress = (EFI_PHYSICAL_ADDRESS)(UINTN)Volume;
  Hob->Length = Volume->FvLength;

  EFI_PEI_FIRMWARE_VOLUME_INFO_PPI *Info = NULL;
  Status = (*PeiServices)->AllocatePool(PeiServices, sizeof(*Info), (VOID **)&Info);
  if (Status != EFI_SUCCESS) return Status;
  Info->FvFormat = Volume->FileSystemGuid;
  Info->FvInfo = Volume;
  Info->FvInfoSize = (UINT32)Volume->FvLength;
  Info->ParentFvName = NULL;
  Info->ParentFileName = NULL;
  return PeimInstallPoolPpi(PeiServices, &kVolumeInfoPpiGuid, Info);
}

static CONST EFI_PEI_RECOVERY_MODULE_PPI kRecoveryModulePpi = {LoadRecoveryCapsule};

EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  return PeimInstallPoolPpi(PeiServices, &kRecoveryModulePpiGuid, (VOID *)&kRecoveryModulePpi);
}
