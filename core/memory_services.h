// Memory services and the move of the phase into permanent memory.
#pragma once

#include "core/pei_core_private.h"

extern "C" {
[[nodiscard]] EFI_STATUS EFIAPI PeiInstallPeiMemory(CONST EFI_PEI_SERVICES **PeiServices,
                                                    EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength);
[[nodiscard]] EFI_STATUS EFIAPI PeiAllocatePages(CONST EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType,
                                                 UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
[[nodiscard]] EFI_STATUS EFIAPI PeiAllocatePool(CONST EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer);
}

inline constexpr UINT64 PEI_MAX_STACK_SIZE = 0x100000;
inline constexpr UINT64 PEI_STACK_ALIGNMENT = 16;
inline constexpr UINTN PEI_PAGE_SIZE = 4096;
// Largest pool request whose HOB still fits the 16-bit length field.
inline constexpr UINTN PEI_MAX_POOL_SIZE = 0xFFF0;

// The switch to permanent memory, performed by the dispatcher right after the
// PEIM that installed memory has returned. Does not return.
[[noreturn]] VOID PeiSwitchToPermanentMemory(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_CORE_PRIVATE *Private);
