/* Recovery: a platform PEIM finds a recovery capsule on some medium and
   publishes the firmware volumes it holds. */
#ifndef PPI_RECOVERY_MODULE_H_
#define PPI_RECOVERY_MODULE_H_

#include "../pei_services.h"

#define EFI_PEI_RECOVERY_MODULE_PPI_GUID \
  EFI_GUID_INIT(0xFB6D9542, 0x612D, 0x4F45, 0x87, 0x2F, 0x5C, 0xFF, 0x52, 0xE9, 0x3D, 0xCF)

typedef struct _EFI_PEI_RECOVERY_MODULE_PPI EFI_PEI_RECOVERY_MODULE_PPI;

typedef EFI_STATUS(EFIAPI *EFI_PEI_LOAD_RECOVERY_CAPSULE)(EFI_PEI_SERVICES **PeiServices,
                                                          EFI_PEI_RECOVERY_MODULE_PPI *This);

struct _EFI_PEI_RECOVERY_MODULE_PPI {
  EFI_PEI_LOAD_RECOVERY_CAPSULE LoadRecoveryCapsule;
};

#endif
