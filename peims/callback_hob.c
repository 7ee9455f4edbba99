/* Leaves a POST_MEMORY_CALLBACK_HOB before memory exists. After the switch
   the core loads a fresh copy of this module and calls Callback in it, which
   reports where it ran. */
#include "pei_hob.h"
#include "run_report.h"

static CONST EFI_GUID kCallbackHobGuid = POST_MEMORY_CALLBACK_HOB_GUID;
static CONST EFI_GUID kCallbackPpiGuid = SAMPLE_CALLBACK_PPI_GUID;

static EFI_STATUS EFIAPI Callback(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  return ReportRun(PeiServices, &kCallbackPpiGuid, (VOID *)Callback);
}

EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  EFI_HOB_GUID_TYPE *Hob = NULL;
  EFI_STATUS Status = (*PeiServices)
                          ->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION,
                                      sizeof(EFI_HOB_GUID_TYPE) + sizeof(POST_MEMORY_CALLBACK_HOB), (VOID **)&Hob);
  if (Status != EFI_SUCCESS) return Status;
  Hob->Name = kCallbackHobGuid;
  POST_MEMORY_CALLBACK_HOB *Data = (POST_MEMORY_CALLBACK_HOB *)(Hob + 1);
  Data->FileHandle = (UINT32)(UINTN)FileHandle;
  Data->EntryPoint = (UINT32)(UINTN)EntryPoint;
  Data->Callback = (UINT32)(UINTN)Callback;
  return EFI_SUCCESS;
}
