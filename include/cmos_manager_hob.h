/* The CMOS manager's GUID HOB: its status, checksum and tables, published
   after the switch to memory for later phases, and the marker PPI that says
   the HOB exists. */
#ifndef CMOS_MANAGER_HOB_H_
#define CMOS_MANAGER_HOB_H_

#include "pei_hob.h"

#define CMOS_MANAGER_HOB_GUID EFI_GUID_INIT(0xD5367802, 0xB873, 0x4C0F, 0xB5, 0x44, 0x31, 0xB7, 0xCC, 0xF5, 0xC5, 0x55)
#define CMOS_MANAGER_HOB_READY_GUID \
  EFI_GUID_INIT(0x5A6A93F4, 0x2907, 0x4A34, 0xBD, 0x11, 0x6C, 0xA8, 0xA0, 0x95, 0x9E, 0x09)

/* Room of each table area, entry 0 included; an area holds count entries and
   the rest is reserved. The defaults area has one entry per managed register. */
#define CMOS_HOB_TOKEN_ROOM 49
#define CMOS_HOB_DEFAULTS_ROOM 129
#define CMOS_HOB_NO_CHECKSUM_ROOM 110
#define CMOS_HOB_PERSISTENT_ROOM 49

/* The HOB is created with this length, which the core rounds up to 8. */
#define CMOS_MANAGER_HOB_LENGTH 716

typedef struct {
  UINT32 Status;
  UINT16 Checksum;
  UINT16 FirstManagedRegister;
  UINT16 LastManagedRegister;
  UINT16 TokenCount;
  UINT16 TokenTable[CMOS_HOB_TOKEN_ROOM];
  UINT16 DefaultsCount;
  UINT16 DefaultsImage[CMOS_HOB_DEFAULTS_ROOM];
  UINT16 NoChecksumCount;
  UINT16 NoChecksumList[CMOS_HOB_NO_CHECKSUM_ROOM];
  UINT16 PersistentCount;
  UINT16 PersistentList[CMOS_HOB_PERSISTENT_ROOM];
} CMOS_MANAGER_HOB_DATA;
EFI_STATIC_ASSERT(sizeof(CMOS_MANAGER_HOB_DATA) == 692, "the CMOS manager HOB carries 692 data bytes");
EFI_STATIC_ASSERT(offsetof(CMOS_MANAGER_HOB_DATA, TokenTable) == 0x00C, "token table at 0x00C");
EFI_STATIC_ASSERT(offsetof(CMOS_MANAGER_HOB_DATA, DefaultsCount) == 0x06E, "defaults count at 0x06E");
EFI_STATIC_ASSERT(offsetof(CMOS_MANAGER_HOB_DATA, DefaultsImage) == 0x070, "defaults image at 0x070");
EFI_STATIC_ASSERT(offsetof(CMOS_MANAGER_HOB_DATA, NoChecksumCount) == 0x172, "no-checksum count at 0x172");
EFI_STATIC_ASSERT(offsetof(CMOS_MANAGER_HOB_DATA, NoChecksumList) == 0x174, "no-checksum list at 0x174");
EFI_STATIC_ASSERT(offsetof(CMOS_MANAGER_HOB_DATA, PersistentCount) == 0x250, "persistent count at 0x250");
EFI_STATIC_ASSERT(offsetof(CMOS_MANAGER_HOB_DATA, PersistentList) == 0x252, "persistent list at 0x252");

typedef struct _CMOS_MANAGER_HOB {
  EFI_HOB_GUID_TYPE Header;
  CMOS_MANAGER_HOB_DATA Data;
} CMOS_MANAGER_HOB;
EFI_STATIC_ASSERT(sizeof(CMOS_MANAGER_HOB) == CMOS_MANAGER_HOB_LENGTH, "the CMOS manager HOB is 716 bytes");

#endif /* CMOS_MANAGER_HOB_H_ */
