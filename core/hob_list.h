// The HOB list: the PHIT, appending HOBs, and the boot mode it holds.
#pragma once

#include "core/pei_core_private.h"

extern "C" {
[[nodiscard]] EFI_STATUS EFIAPI PeiGetHobList(CONST EFI_PEI_SERVICES **PeiServices, VOID **HobList);
[[nodiscard]] EFI_STATUS EFIAPI PeiCreateHob(CONST EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length,
                                             VOID **Hob);
[[nodiscard]] EFI_STATUS EFIAPI PeiGetBootMode(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE *BootMode);
[[nodiscard]] EFI_STATUS EFIAPI PeiSetBootMode(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode);
}

// Longest HOB the 16-bit length field can describe.
inline constexpr UINT16 PEI_MAX_HOB_LENGTH = 0xFFF8;

// Builds the PHIT and the end-of-list HOB over [Base, Base + Size).
VOID PeiCreateHandoffHob(EFI_HOB_HANDOFF_INFO_TABLE *Phit, UINTN Size);

[[nodiscard]] EFI_STATUS PeiBuildMemoryAllocationHob(CONST EFI_PEI_SERVICES **PeiServices, UINT64 Base, UINT64 Length,
                                                     CONST EFI_GUID *Name, EFI_MEMORY_TYPE MemoryType);
[[nodiscard]] EFI_STATUS PeiBuildStackHob(CONST EFI_PEI_SERVICES **PeiServices, UINT64 Base, UINT64 Length);
