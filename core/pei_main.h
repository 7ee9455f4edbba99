// The core's two entries and the hand-off to the DXE IPL.
#pragma once

#include "core/pei_core_private.h"

extern "C" {
// Called by SEC: writes POST code 0x10 and runs the main routine.
VOID EFIAPI PeiCoreEntryPoint(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);

// First entry with OldCoreData NULL; second entry, on the new stack, with the
// pool copy of the old record.
EFI_STATUS EFIAPI PeiCore(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList,
                          VOID *OldCoreData);
}

// Calls Runner(NULL, PeiServices) when a runner is given.
VOID RunHookList(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEIM_ENTRY_POINT2 Runner);

// The services table template of the running image.
extern CONST EFI_PEI_SERVICES gPeiServicesTemplate;
