// Finding section data in a file, expanding encapsulations on the way.
#pragma once

#include "core/pei_core_private.h"

extern "C" [[nodiscard]] EFI_STATUS EFIAPI PeiFfsFindSectionData(CONST EFI_PEI_SERVICES **PeiServices,
                                                                 EFI_SECTION_TYPE SectionType,
                                                                 EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData);

// PeiFfsFindSectionData for the core's own searches (an EFIAPI call from
// the core costs, on the host, the saving of registers that the two calling
// conventions treat apart). When InOwnStream is given, it tells whether the
// section found lies in the file's own stream before any encapsulation:
// such a section is found whatever PPIs come, where one found behind an
// encapsulation could give way to another once a PPI expands an earlier
// section.
[[nodiscard]] EFI_STATUS PeiFindSection(CONST EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType,
                                        EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                        BOOLEAN *InOwnStream = nullptr);

// Searches the section stream [Section, Section + SectionSize) depth-first for
// the first section of SectionType and returns its data. Encapsulations are
// expanded up to PEI_MAX_SECTION_NESTING levels deep; a deeper one is
// stepped over, and a GUID-defined section is expanded only through a PPI
// that is not one of this firmware's other interfaces.
[[nodiscard]] EFI_STATUS PeiProcessSection(CONST EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType,
                                           CONST VOID *Section, UINTN SectionSize, VOID **SectionData,
                                           UINT32 *AuthenticationStatus);

// Bytes of data of the section whose data starts at SectionData, as found by
// PeiFfsFindSectionData: its header's size less the 4-byte header.
UINT32 PeiSectionDataSize(CONST VOID *SectionData);
