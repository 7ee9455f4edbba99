/*
 * The flash layout table: where the firmware volumes of the flash part lie
 * and at which points of the boot they are made known. The build places it
 * in a file of the boot firmware volume; the hand-off copies it into a HOB
 * for the next phase.
 */
#ifndef FLASH_LAYOUT_TABLE_H_
#define FLASH_LAYOUT_TABLE_H_

#include "efi_types.h"

/* A FREEFORM file of the boot volume; its FREEFORM_SUBTYPE_GUID section holds
   a subtype GUID (not compared) and then the table. */
#define FLASH_LAYOUT_FILE_GUID EFI_GUID_INIT(0x0DCA793A, 0xEA96, 0x42D8, 0xBD, 0x7B, 0xDC, 0x7F, 0x68, 0x4E, 0x38, 0xC1)
/* GUID HOB with the whole table, terminating entry included. */
#define FLASH_LAYOUT_HOB_GUID EFI_GUID_INIT(0xD7642443, 0x87B7, 0x4832, 0x96, 0x07, 0x0E, 0x1E, 0xA8, 0x1C, 0x1D, 0x86)

/* Attribute bits of an entry; other bits are not consulted. */
#define FLASH_LAYOUT_ATTR_PRE_MEMORY 0x002u    /* publish from the pre-memory hook */
#define FLASH_LAYOUT_ATTR_POST_MEMORY 0x004u   /* publish from the post-memory hook */
#define FLASH_LAYOUT_ATTR_DXE 0x008u           /* for DXE: published at the hand-off if no hook did */
#define FLASH_LAYOUT_ATTR_COPY_TO_RAM 0x020u   /* without POST_MEMORY: publish a copy in memory (not on S3) */
#define FLASH_LAYOUT_ATTR_NO_RECOVERY 0x080u   /* a failure does not switch to recovery mode */
#define FLASH_LAYOUT_ATTR_NESTED_VOLUME 0x100u /* with DXE: also publish the first volume image inside */

/* Entries follow one another without padding; the one whose Size is 0 ends
   the table. */
typedef struct {
  UINT64 BaseAddress; /* where the volume lies in the memory map */
  UINT32 Offset;      /* of the volume within the flash image; carried along */
  UINT32 Size;        /* of the volume in bytes */
  UINT32 Reserved;    /* carried along */
  UINT32 Attributes;  /* FLASH_LAYOUT_ATTR_* */
} FLASH_LAYOUT_ENTRY;
EFI_STATIC_ASSERT(sizeof(FLASH_LAYOUT_ENTRY) == 24, "layout entries are 24 bytes");
EFI_STATIC_ASSERT(offsetof(FLASH_LAYOUT_ENTRY, Size) == 12, "Size at 12");
EFI_STATIC_ASSERT(offsetof(FLASH_LAYOUT_ENTRY, Attributes) == 20, "Attributes at 20");

/* Made by a platform module: with a nonzero Value and Flag 0, only volumes
   holding a DXE core are announced. */
#define FV_ANNOUNCE_FILTER_HOB_GUID \
  EFI_GUID_INIT(0xDAC3CB98, 0x2295, 0x412E, 0x82, 0x6D, 0xFD, 0xEE, 0xA3, 0x20, 0xCF, 0x31)

typedef struct {
  UINT64 Value;
  UINT8 Flag;
} FV_ANNOUNCE_FILTER_HOB;
EFI_STATIC_ASSERT(offsetof(FV_ANNOUNCE_FILTER_HOB, Flag) == 8, "the flag byte follows the value");

#endif /* FLASH_LAYOUT_TABLE_H_ */
