// The last step of PEI: page tables in permanent memory, the switch into
// 64-bit long mode and the call of the DXE core with the HOB list.
#pragma once

#include "pei_services.h"

// Selectors of SEC's global descriptor table that the switch uses.
inline constexpr UINT16 LONG_MODE_CODE_SELECTOR = 0x38;
inline constexpr UINT16 LONG_MODE_DATA_SELECTOR = 0x30;

// Control bits the switch sets.
inline constexpr UINTN CR4_LONG_MODE_BITS = 0x620;  // PAE, OSFXSR, OSXMMEXCPT
inline constexpr UINTN CR0_PG = 0x80000000;
inline constexpr UINT32 MSR_IA32_EFER = 0xC0000080;
inline constexpr UINT64 EFER_LME = 0x100;

// Builds the tables for the address width of the first CPU HOB (32 without
// one) and enters long mode. Comes back only when the tables' pages cannot
// be allocated; the switch is not attempted then.
VOID HandOffToDxeCore(CONST EFI_PEI_SERVICES **PeiServices, UINT32 EntryPoint, UINT32 HobList);

// The processor switch: CR3, CR4, EFER, CR0, then the far jump to 64-bit
// code that calls EntryPoint with HobList as its one argument.
[[noreturn]] VOID EnterLongMode(EFI_PHYSICAL_ADDRESS PageTableBase, UINT32 EntryPoint, UINT32 HobList);
