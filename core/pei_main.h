// The core's two entries and the hand-off to the DXE IPL.
#pragma once

#include "core/pei_core_private.h"

extern "C" {
// Called by SEC: writes POST code 0x10 and runs the main routine.
VOID EFIAPI PeiCoreEntryPoint(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);

// First entry with OldCoreData NULL; second entry, on the new stack, with the
// pool copy of the old record.
[[nodiscard]] EFI_STATUS EFIAPI PeiCore(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList,
                                        VOID *OldCoreData);
}

// The first entry up to the hook list: the record, the services table, the
// PHIT, SEC's PPIs, the core's own PPIs and notifications.
VOID PeiInitializeCore(PEI_CORE_PRIVATE *Private, CONST EFI_SEC_PEI_HAND_OFF *SecCoreData,
                       CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);

// The first steps of that: the record with its services table, the PHIT over
// SEC's PEI temporary RAM, an empty PPI database and the services pointer.
// Nothing is installed yet; the board starts bare cores with it too.
VOID PeiInitializeCoreRecord(PEI_CORE_PRIVATE *Private, CONST EFI_SEC_PEI_HAND_OFF *SecCoreData);

// Calls Runner(NULL, PeiServices) when a runner is given.
VOID RunHookList(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEIM_ENTRY_POINT2 Runner);

// The services table template of the running image.
extern CONST EFI_PEI_SERVICES gPeiServicesTemplate;
