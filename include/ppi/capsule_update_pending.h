/* Signal without interface: a capsule update is pending for this boot. */
#ifndef PPI_CAPSULE_UPDATE_PENDING_H_
#define PPI_CAPSULE_UPDATE_PENDING_H_

#include "../pei_services.h"

#define PEI_CAPSULE_UPDATE_PENDING_PPI_GUID \
  EFI_GUID_INIT(0xAAAF5654, 0xBE2F, 0x4143, 0xB8, 0xCC, 0x9B, 0x31, 0x26, 0xDE, 0x65, 0xDC)

#endif
