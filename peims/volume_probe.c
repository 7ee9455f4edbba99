/* Reports the file it was dispatched from. The demo's flash layout carries
   this image in each of its PEI volumes, under a file name of its own, so a
   report's file handle shows which volume, or which copy of one, the core
   found it in. */
#include "peim_lib.h"
#include "sample_guids.h"

static CONST EFI_GUID kReportGuid = SAMPLE_VOLUME_PROBE_PPI_GUID;

EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  SAMPLE_VOLUME_PROBE_REPORT *Report = NULL;
  EFI_STATUS Status = (*PeiServices)->AllocatePool(PeiServices, sizeof(*Report), (VOID **)&Report);
  if (Status != EFI_SUCCESS) return Status;
  Report->FileHandle = (UINT64)(UINTN)FileHandle;
  Report->RunAddress = (UINT64)(UINTN)EntryPoint;
  return PeimInstallPoolPpi(PeiServices, &kReportGuid, Report);
}
