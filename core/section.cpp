#include "core/section.h"

// The section walk comes with the volume reader.
extern "C" EFI_STATUS EFIAPI PeiFfsFindSectionData(CONST EFI_PEI_SERVICES **, EFI_SECTION_TYPE, EFI_PEI_FILE_HANDLE,
                                                   VOID **SectionData) {
  *SectionData = nullptr;
  return EFI_NOT_FOUND;
}
