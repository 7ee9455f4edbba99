// The three points of the boot that publish the volumes of the flash layout:
// the pre-memory hook, the post-memory hook and the DXE IPL at the hand-off.
// Each entry of the table is published at one of them, the one its
// attributes name: a volume may only run after memory or from a copy in
// memory, and a volume for DXE is not wanted before the hand-off. The DXE
// IPL publishes what no hook did, unless a recovery capsule loaded, whose
// volumes replace the flash's.
#pragma once

#include "pei_services.h"

extern "C" {
// Hook list A: volumes marked for publishing before memory. Always EFI_SUCCESS.
[[nodiscard]] EFI_STATUS EFIAPI FvPublishPreMemoryHook(EFI_PEI_FILE_HANDLE FileHandle,
                                                       CONST EFI_PEI_SERVICES **PeiServices);
// Hook list B: volumes marked for after memory, and those to run from a copy
// in memory. Always EFI_SUCCESS.
[[nodiscard]] EFI_STATUS EFIAPI FvPublishPostMemoryHook(EFI_PEI_FILE_HANDLE FileHandle,
                                                        CONST EFI_PEI_SERVICES **PeiServices);
}

// Called by the DXE IPL before it searches for the DXE core: publishes the
// volumes for DXE that no hook published and the volumes nested in them,
// hides the PEI-only volumes from DXE, and copies the table into a HOB.
// Failures are ignored; returns EFI_SUCCESS.
[[nodiscard]] EFI_STATUS PublishFlashVolumes(CONST EFI_PEI_SERVICES **PeiServices);
