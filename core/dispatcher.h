// The dispatcher: finds PEIMs in the known volumes and starts them in order.
#pragma once

#include "core/pei_core_private.h"

extern "C" [[nodiscard]] EFI_STATUS EFIAPI PeiRegisterForShadow(EFI_PEI_FILE_HANDLE FileHandle);

// Runs passes until no PEIM can be started. When a PEIM installs memory the
// switch takes over and this does not return.
VOID PeiDispatcher(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_CORE_PRIVATE *Private);

// Loads a file through each LoadFile PPI in turn and reinstalls the
// loaded-image PPI on success. EFI_NOT_READY as soon as one says the file
// must wait (an image that cannot run in place before memory).
// EFI_NOT_FOUND when none loads it; then LoaderStatus, when given, receives
// the first LoadFile PPI's own error, the reason a user wants to see.
[[nodiscard]] EFI_STATUS PeiLoadPeim(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle,
                                     EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState,
                                     EFI_STATUS *LoaderStatus = nullptr);

// Calls code of a PEIM, its entry point or another routine of its image with
// the same signature, and tells a debug agent when it starts and returns.
// The result is ignored, as every PEIM entry's is.
VOID PeiCallPeim(PEI_CORE_PRIVATE *Private, EFI_PEI_FILE_HANDLE File, EFI_PEI_FV_HANDLE Volume, UINT32 FvIndex,
                 EFI_PHYSICAL_ADDRESS Routine, EFI_PHYSICAL_ADDRESS ImageAddress, UINT32 Kind);

// Registers the dispatch notification that remembers the first security PPI.
[[nodiscard]] EFI_STATUS PeiInitializeSecurity(CONST EFI_PEI_SERVICES **PeiServices);
