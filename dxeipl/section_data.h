// The bytes behind a section header, for section data the core's search
// returned (it keeps every section inside its stream).
#pragma once

#include "pi_firmware_volume.h"

inline UINT32 SectionDataSize(CONST VOID *SectionData) {
  CONST UINT8 *Header = (CONST UINT8 *)SectionData - sizeof(EFI_COMMON_SECTION_HEADER);
  return EFI_SIZE24(Header) - (UINT32)sizeof(EFI_COMMON_SECTION_HEADER);
}
