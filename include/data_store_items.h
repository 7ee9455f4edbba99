/* What the keyed data store hands on to the next phase: one GUID HOB per
   item written during PEI, and the properties coded into a key. */
#ifndef DATA_STORE_ITEMS_H_
#define DATA_STORE_ITEMS_H_

#include "efi_types.h"
#include "pei_hob.h"

/* A key with this bit can be created once and never changed or deleted. */
#define KEY_WRITE_ONCE 0x2000u
/* Keys of this class are one-byte flags kept in the flash log as a 4-byte
   packed value. */
#define KEY_CLASS_MASK 0xF000u
#define KEY_CLASS_PACKED_FLAG 0x1000u

/* Item 0xD001 of this namespace reads 1 once defaults mode was entered. */
#define DEFAULTS_MODE_NAMESPACE_GUID \
  EFI_GUID_INIT(0x8B698ACF, 0x04EB, 0x43BF, 0xB7, 0x97, 0x27, 0x0C, 0x58, 0x27, 0x8C, 0x27)
#define DEFAULTS_MODE_KEY 0xD001u

#define WRITTEN_ITEM_HOB_GUID EFI_GUID_INIT(0x4CCD8083, 0x0575, 0x4EF8, 0xAF, 0x23, 0xCD, 0x77, 0xF9, 0x6A, 0xAA, 0xC4)

#define ITEM_CURRENT 0x0001u  /* this HOB is the item's live copy */
#define ITEM_DELETED 0x0002u  /* the item was deleted */
#define ITEM_IN_STORE 0x0004u /* the flash log held the item when it was first written in this boot */

/* The data of a WRITTEN_ITEM_HOB; Capacity data bytes follow it. A HOB
   whose item grew stays in the list with ITEM_CURRENT cleared. */
typedef struct {
  UINT16 ItemFlags;
  UINT16 Reserved;
  UINT32 Capacity;
  EFI_GUID Namespace;
  UINT32 Key;
  UINT32 DataSize; /* 0 after a deletion */
} WRITTEN_ITEM_HOB;
EFI_STATIC_ASSERT(sizeof(WRITTEN_ITEM_HOB) == 32, "a written item's header is 32 bytes");
EFI_STATIC_ASSERT(offsetof(WRITTEN_ITEM_HOB, Namespace) == 8, "written item field offsets");
EFI_STATIC_ASSERT(offsetof(WRITTEN_ITEM_HOB, DataSize) == 28, "written item field offsets");

/* The largest Capacity whose HOB length still fits the 16-bit length field
   once the core rounds it up to 8 bytes. */
#define WRITTEN_ITEM_MAX_CAPACITY (0xFFF8u - sizeof(EFI_HOB_GUID_TYPE) - sizeof(WRITTEN_ITEM_HOB))

#endif
