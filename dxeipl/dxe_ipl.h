// The DXE IPL PPI: the end of PEI. Entry follows the boot mode, loads the DXE
// core, leaves the hand-off HOBs, signals the end of PEI and enters the DXE
// core in long mode.
#pragma once

#include "ppi/dxe_ipl.h"

// Status codes of the DXE IPL.
inline constexpr EFI_STATUS_CODE_VALUE DXE_IPL_STATUS_ENTRY = 0x03021001;
inline constexpr EFI_STATUS_CODE_VALUE DXE_IPL_STATUS_NO_S3_RESUME_PPI = 0x03038005;
inline constexpr EFI_STATUS_CODE_VALUE DXE_IPL_STATUS_S3_RESUME_FAILED = 0x0303800B;
inline constexpr EFI_STATUS_CODE_VALUE DXE_IPL_STATUS_NO_RECOVERY_PPI = 0x03038009;
inline constexpr EFI_STATUS_CODE_VALUE DXE_IPL_STATUS_RECOVERY_FAILED = 0x0303800A;
inline constexpr EFI_STATUS_CODE_VALUE DXE_IPL_STATUS_NO_DXE_CORE = 0x03021000;
inline constexpr EFI_STATUS_CODE_VALUE DXE_IPL_STATUS_HAND_OFF = 0x03041000;

extern CONST EFI_DXE_IPL_PPI gDxeIplPpi;

extern "C" {
// Returns only on failure: the status of the last failed load when no DXE
// core loaded, otherwise EFI_NOT_FOUND when the hand-off came back.
[[nodiscard]] EFI_STATUS EFIAPI DxeIplEntry(CONST EFI_DXE_IPL_PPI *This, EFI_PEI_SERVICES **PeiServices, VOID *HobList);

// Post-memory hook: installs the DXE IPL PPI.
[[nodiscard]] EFI_STATUS EFIAPI DxeIplInstallHook(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);
}
