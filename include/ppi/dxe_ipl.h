/* Hands the boot on to the next phase. */
#ifndef PPI_DXE_IPL_H_
#define PPI_DXE_IPL_H_

#include "../pei_services.h"

/* Entry receives the services table and the start of the HOB list, which carries PEI's findings
   into the next phase; a successful handover does not return. */
#define EFI_DXE_IPL_PPI_GUID EFI_GUID_INIT(0x0AE8CE5D, 0xE448, 0x4437, 0xA8, 0xD7, 0xEB, 0xF5, 0xF1, 0x94, 0xF7, 0x31)

typedef struct _EFI_DXE_IPL_PPI EFI_DXE_IPL_PPI;

typedef EFI_STATUS(EFIAPI *EFI_DXE_IPL_ENTRY)(CONST EFI_DXE_IPL_PPI *This, EFI_PEI_SERVICES **PeiServices,
                                              VOID *HobList);

struct _EFI_DXE_IPL_PPI {
  EFI_DXE_IPL_ENTRY Entry;
};

#endif
