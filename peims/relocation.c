/* Reads a global through a pointer the linker initialised. The pointer is
   right only where the loader applied the base relocations, and the PPI it
   installs shows what it read. Runs from memory (its depex waits for it). */
#include "peim_lib.h"
#include "sample_guids.h"

static CONST EFI_GUID kRelocationPpiGuid = SAMPLE_RELOCATION_PPI_GUID;

UINT32 gTarget = 0x600DF00D;
/* In data, with a base relocation of type 10 (DIR64) on it. */
UINT32 *volatile gTargetPointer = &gTarget;

static SAMPLE_RELOCATION_REPORT gReport;

static CONST EFI_PEI_PPI_DESCRIPTOR kDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&kRelocationPpiGuid,
    (VOID *)&gReport,
};

EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  UINT32 *Pointer = gTargetPointer;
  gReport.PointerValue = (UINT64)(UINTN)Pointer;
  gReport.TargetAddress = (UINT64)(UINTN)&gTarget;
  /* Read only what lies where it should: an unrelocated pointer names the
     image's linked place, which need not be mapped. */
  gReport.TargetValue = Pointer == &gTarget ? *Pointer : 0;
  return (*PeiServices)->InstallPpi(PeiServices, &kDescriptor);
}
