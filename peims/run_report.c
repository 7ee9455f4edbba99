#include "run_report.h"

EFI_STATUS ReportRun(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid, VOID *RunAddress) {
  SAMPLE_RUN_REPORT *Report = NULL;
  EFI_STATUS Status = (*PeiServices)->AllocatePool(PeiServices, sizeof(*Report), (VOID **)&Report);
  if (Status != EFI_SUCCESS) return Status;
  Report->RunAddress = (UINT64)(UINTN)RunAddress;
  /* Report is a local whose address was taken: it lies on the stack the
     module runs on. */
  Report->StackAddress = (UINT64)(UINTN)&Report;
  return PeimInstallPoolPpi(PeiServices, Guid, Report);
}
