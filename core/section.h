// Finding section data in a file, expanding encapsulations on the way.
#pragma once

#include "core/pei_core_private.h"

extern "C" EFI_STATUS EFIAPI PeiFfsFindSectionData(CONST EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType,
                                                   EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData);
