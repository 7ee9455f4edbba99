/* The Stall PPI that a platform PEIM installs; the serial port waits with it
   between attempts. */
#ifndef PPI_STALL_H_
#define PPI_STALL_H_

#include "../pei_services.h"

#define EFI_PEI_STALL_PPI_GUID EFI_GUID_INIT(0x1F4C6F90, 0xB06B, 0x48D8, 0xA2, 0x01, 0xBA, 0xE5, 0xF1, 0xCD, 0x7D, 0x56)

typedef struct _EFI_PEI_STALL_PPI EFI_PEI_STALL_PPI;

typedef EFI_STATUS(EFIAPI *EFI_PEI_STALL)(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_STALL_PPI *This,
                                          UINTN Microseconds);

struct _EFI_PEI_STALL_PPI {
  UINTN Resolution;
  EFI_PEI_STALL Stall;
};

#endif
