/* Platform reset, installed by a platform PEIM. */
#ifndef PPI_RESET_H_
#define PPI_RESET_H_

#include "../pei_services.h"

#define EFI_PEI_RESET_PPI_GUID EFI_GUID_INIT(0xEF398D58, 0x9DFD, 0x4103, 0xBF, 0x94, 0x78, 0xC6, 0xF4, 0xFE, 0x71, 0x2F)

typedef struct {
  EFI_PEI_RESET_SYSTEM ResetSystem;
} EFI_PEI_RESET_PPI;

#endif
