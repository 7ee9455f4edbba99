// A volume carried in a file of a layout volume: found, possibly expanded,
// and published for the next phase with its parent's names.
#pragma once

#include "flash_layout_table.h"
#include "pei_services.h"

// Publishes the volume image of the first FV image file of the outer entry's
// volume: a second-kind firmware volume HOB and a volume info PPI naming the
// outer volume and the file as its parents. Only that one level is looked
// at: volumes inside the inner volume are left to whoever reads it. Any
// failure ends the routine with its status.
[[nodiscard]] EFI_STATUS PublishNestedVolume(CONST EFI_PEI_SERVICES **PeiServices, CONST FLASH_LAYOUT_ENTRY *Outer);

// Data of the first section of SectionType in the file, or, failing that,
// of the first one at the top level of the file's first compression
// section, expanded by the decompress PPI. The data lies behind a section
// header whose size bounds it.
[[nodiscard]] EFI_STATUS FindSectionInFile(CONST EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType,
                                           EFI_PEI_FILE_HANDLE File, VOID **SectionData);
