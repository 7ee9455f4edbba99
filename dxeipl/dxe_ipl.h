// The DXE IPL PPI: the end of PEI. Entry follows the boot mode, loads the DXE
// core, leaves the hand-off HOBs, signals the end of PEI and enters the DXE
// core in long mode.
#pragma once

#include "ppi/dxe_ipl.h"
#include "status_code_values.h"

extern CONST EFI_DXE_IPL_PPI gDxeIplPpi;

extern "C" {
// Returns only on failure: the status of the last failed load when no DXE
// core loaded, otherwise EFI_NOT_FOUND when the hand-off came back.
[[nodiscard]] EFI_STATUS EFIAPI DxeIplEntry(CONST EFI_DXE_IPL_PPI *This, EFI_PEI_SERVICES **PeiServices, VOID *HobList);

// Post-memory hook: installs the DXE IPL PPI.
[[nodiscard]] EFI_STATUS EFIAPI DxeIplInstallHook(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);
}
