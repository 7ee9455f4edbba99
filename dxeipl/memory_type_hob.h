// The memory type information HOB: the (memory type, page count) table DXE
// sizes its memory map by, from the variable the previous boot wrote or
// from a built-in default.
#pragma once

#include "pei_services.h"

// Room for 15 entries.
inline constexpr UINTN MEMORY_TYPE_INFORMATION_BUFFER_SIZE = 120;

// Marks earlier memory type information HOBs unused and builds the new one;
// on S4 resume from "PreviousMemoryTypeInformation", otherwise from
// "MemoryTypeInformation". Nothing more happens when the HOB cannot be made.
VOID BuildMemoryTypeInformationHob(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode);
