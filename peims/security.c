/* Platform security: installs the Security2 PPI, whose verdict defers one
   chosen file every time it is asked and lets every other file run. */
#include "peim_lib.h"
#include "ppi/security2.h"
#include "sample_guids.h"

static CONST EFI_GUID kDeferredFile = SAMPLE_DEFERRED_BY_SECURITY_GUID;
static CONST EFI_GUID kSecurity2PpiGuid = EFI_PEI_SECURITY2_PPI_GUID;

static EFI_STATUS EFIAPI AuthenticationState(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_SECURITY2_PPI *This,
                                             UINT32 AuthenticationStatus, EFI_PEI_FV_HANDLE FvHandle,
                                             EFI_PEI_FILE_HANDLE FileHandle, BOOLEAN *DeferExecution) {
  (VOID) PeiServices;
  (VOID) This;
  (VOID) AuthenticationStatus;
  (VOID) FvHandle;
  /* A file handle is the address of the file header, whose first 16 bytes
     are the file's name. */
  *DeferExecution = PeimSameGuid((CONST EFI_GUID *)FileHandle, &kDeferredFile);
  return EFI_SUCCESS;
}

static CONST EFI_PEI_SECURITY2_PPI kSecurity2Ppi = {AuthenticationState};

static CONST EFI_PEI_PPI_DESCRIPTOR kDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&kSecurity2PpiGuid,
    (VOID *)&kSecurity2Ppi,
};

EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  return (*PeiServices)->InstallPpi(PeiServices, &kDescriptor);
}
