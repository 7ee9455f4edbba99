/* Announces the firmware volume carried in its own file's FV image section
   with EFI_PEI_FIRMWARE_VOLUME_INFO_PPI, so that the core dispatches it. */
#include "peim_lib.h"
#include "pi_firmware_volume.h"
#include "ppi/firmware_volume_info.h"

static CONST EFI_GUID kVolumeInfoPpiGuid = EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID;
/* States the volume's format in the PPI; it is not read from the volume's own header. */
static CONST EFI_GUID kFfs2Guid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;

EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  VOID *Volume = NULL;
  EFI_STATUS Status =
      (*PeiServices)->FfsFindSectionData(PeiServices, EFI_SECTION_FIRMWARE_VOLUME_IMAGE, FileHandle, &Volume);
  if (Status != EFI_SUCCESS) return Status;
  /* The service returns the section's data, so stepping back over the common header reaches the
     size field. */
  CONST UINT8 *Section = (CONST UINT8 *)Volume - sizeof(EFI_COMMON_SECTION_HEADER);

  EFI_PEI_FIRMWARE_VOLUME_INFO_PPI *Info = NULL;
  Status = (*PeiServices)->AllocatePool(PeiServices, sizeof(*Info), (VOID **)&Info);
  if (Status != EFI_SUCCESS) return Status;
  Info->FvFormat = kFfs2Guid;
  Info->FvInfo = Volume;
  /* The 24-bit section size includes the 4-byte header: a section of 0x10004 bytes holds a volume
     of 0x10000. */
  Info->FvInfoSize = EFI_SIZE24(Section) - sizeof(EFI_COMMON_SECTION_HEADER);
  Info->ParentFvName = NULL;
  /* The handle points at the file header, which begins with the file's name GUID, so it serves as
     the name without a copy. */
  Info->ParentFileName = (EFI_GUID *)FileHandle;
  return PeimInstallPoolPpi(PeiServices, &kVolumeInfoPpiGuid, Info);
}
