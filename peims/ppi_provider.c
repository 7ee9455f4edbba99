/* Installs SAMPLE_PPI from constant descriptors: it runs in place, so its
   descriptor holds addresses that the image build rebased to flash. */
#include "peim_lib.h"
#include "sample_guids.h"

static CONST EFI_GUID kSamplePpiGuid = SAMPLE_PPI_GUID;
static CONST UINT32 kSamplePpi = 0x5A3B1C01;

static CONST EFI_PEI_PPI_DESCRIPTOR kDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&kSamplePpiGuid,
    (VOID *)&kSamplePpi,
};

EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  return (*PeiServices)->InstallPpi(PeiServices, &kDescriptor);
}
