/* Runs once SAMPLE_LATE_PPI exists (its depex) and reports where it ran. */
#include "run_report.h"

static CONST EFI_GUID kReportGuid = SAMPLE_CONSUMER_PPI_GUID;

EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  return ReportRun(PeiServices, &kReportGuid, (VOID *)EntryPoint);
}
