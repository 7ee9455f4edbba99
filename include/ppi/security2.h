/* Platform verdict on whether a PEIM may run now. */
#ifndef PPI_SECURITY2_H_
#define PPI_SECURITY2_H_

#include "../pei_services.h"

/* The core passes a file's authentication status with its volume and file handles, and gets back a
   status and a separate defer flag. */
#define EFI_PEI_SECURITY2_PPI_GUID \
  EFI_GUID_INIT(0xDCD0BE23, 0x9586, 0x40F4, 0xB6, 0x43, 0x06, 0x52, 0x2C, 0xED, 0x4E, 0xDE)

typedef struct _EFI_PEI_SECURITY2_PPI EFI_PEI_SECURITY2_PPI;

/* DeferExecution is an output, meaningful alongside the returned status. */
typedef EFI_STATUS(EFIAPI *EFI_PEI_SECURITY_AUTHENTICATION_STATE)(
    CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_SECURITY2_PPI *This, UINT32 AuthenticationStatus,
    EFI_PEI_FV_HANDLE FvHandle, EFI_PEI_FILE_HANDLE FileHandle, BOOLEAN *DeferExecution);

struct _EFI_PEI_SECURITY2_PPI {
  EFI_PEI_SECURITY_AUTHENTICATION_STATE AuthenticationState;
};

#endif
