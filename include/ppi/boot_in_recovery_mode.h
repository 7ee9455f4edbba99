/* Marker PPI: the boot is a recovery boot. PEIMs needed only for recovery
   name it in their dependency expressions. */
#ifndef PPI_BOOT_IN_RECOVERY_MODE_H_
#define PPI_BOOT_IN_RECOVERY_MODE_H_

#include "../pei_services.h"

#define EFI_PEI_BOOT_IN_RECOVERY_MODE_PPI_GUID \
  EFI_GUID_INIT(0x17EE496A, 0xD8E4, 0x4B9A, 0x94, 0xD1, 0xCE, 0x82, 0x72, 0x30, 0x08, 0x50)

#endif
