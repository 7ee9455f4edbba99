/* Asks to be started again from memory. The first start, in place, only
   registers; the start from memory reports where it ran. */
#include "run_report.h"

static CONST EFI_GUID kShadowedPpiGuid = SAMPLE_SHADOWED_PPI_GUID;

EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  EFI_STATUS Status = (*PeiServices)->RegisterForShadow(FileHandle);
  if (Status == EFI_SUCCESS) return EFI_SUCCESS;
  /* EFI_ALREADY_STARTED: this is the start from memory. */
  return ReportRun(PeiServices, &kShadowedPpiGuid, (VOID *)EntryPoint);
}
