/* Would report that it ran; the security PEIM defers it, so it never does. */
#include "run_report.h"

static CONST EFI_GUID kReportGuid = SAMPLE_DEFERRED_PPI_GUID;

EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  return ReportRun(PeiServices, &kReportGuid, (VOID *)EntryPoint);
}
