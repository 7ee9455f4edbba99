/*
 * The NVRAM variable store as it lies in flash, and the HOB that tells the
 * next phase which copy PEI used. Shared by the firmware's reader and the
 * image tools' writer.
 */
#ifndef NVRAM_H_
#define NVRAM_H_

#include "board_layout.h"
#include "efi_types.h"
#include "pei_hob.h"
#include "pi_firmware_volume.h"

/* One NVAR record header; GUID (or GUID index), name, data and the extended
   header follow. Records lie at any byte offset, hence the packing. */
#pragma pack(push, 1)
typedef struct {
  UINT32 Signature;
  UINT16 Size;   /* the whole record */
  UINT8 Next[3]; /* offset to the record with newer data, or NVAR_EMPTY_LINK */
  UINT8 Attributes;
} NVAR_HEADER;
#pragma pack(pop)
EFI_STATIC_ASSERT(sizeof(NVAR_HEADER) == 10, "NVAR header is 10 bytes");

#define NVAR_SIGNATURE 0x5241564Eu /* "NVAR" */
#define NVAR_EMPTY_LINK 0x00FFFFFFu
#define NVAR_GUID_INDEX_SIZE 1u
#define NVAR_GUID_SIZE 16u

#define NVAR_ATTR_RUNTIME 0x01u
#define NVAR_ATTR_ASCII_NAME 0x02u
#define NVAR_ATTR_INLINE_GUID 0x04u
#define NVAR_ATTR_DATA_ONLY 0x08u
#define NVAR_ATTR_EXT_HEADER 0x10u
#define NVAR_ATTR_HW_ERROR_RECORD 0x20u
#define NVAR_ATTR_AUTH_WRITE 0x40u
#define NVAR_ATTR_LIVE 0x80u

/* First byte of the extended header; its last two bytes hold its length. */
#define NVAR_EXT_CHECKSUM 0x01u
#define NVAR_EXT_AUTH_MASK 0x30u
/* Flags byte plus the 16-bit length. */
#define NVAR_EXT_MIN_SIZE 3u

/* Byte sum of what an extended header's checksum covers: Size, Attributes
   and everything after the header, Next and Signature left out. A record
   whose checksum holds sums to 0. */
static inline UINT8 NvarRecordSum(CONST UINT8 *Record, UINT32 Size) {
  UINT8 Sum = (UINT8)(Record[offsetof(NVAR_HEADER, Size)] + Record[offsetof(NVAR_HEADER, Size) + 1] +
                      Record[offsetof(NVAR_HEADER, Attributes)]);
  for (UINT32 Index = sizeof(NVAR_HEADER); Index < Size; Index++) Sum = (UINT8)(Sum + Record[Index]);
  return Sum;
}

/* The two store copies in flash, each a volume with one file holding the
   records from NVRAM_HEADER_SIZE on: the volume header with its block map
   and terminator, then the file header. The GUID table grows down from the
   last 16 bytes. */
#define NVRAM_MAIN_BASE BOARD_FLASH_NVRAM_REGION_BASE
#define NVRAM_COPY_SIZE 0x20000u
#define NVRAM_BACKUP_BASE (NVRAM_MAIN_BASE + NVRAM_COPY_SIZE)
EFI_STATIC_ASSERT(2 * NVRAM_COPY_SIZE == BOARD_FLASH_NVRAM_REGION_SIZE, "both copies fill the NVRAM region");
#define NVRAM_HEADER_SIZE 0x60u
EFI_STATIC_ASSERT(NVRAM_HEADER_SIZE ==
                      sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY) + sizeof(EFI_FFS_FILE_HEADER),
                  "records follow the volume and file headers");
/* The file's State byte, counted from the file header at the volume's
   HeaderLength. */
#define NVRAM_FILE_STATE_OFFSET offsetof(EFI_FFS_FILE_HEADER, State)

/* Default sets are variables of this GUID whose data is a store of its own. */
#define DEFAULTS_VARIABLE_GUID EFI_GUID_INIT(0x4599D26F, 0x1A11, 0x49B8, 0xB9, 0x1F, 0x85, 0x87, 0x45, 0xCF, 0xF8, 0x24)

/* The platform setup variable; its size tells whether the store matches this
   firmware's layout. */
#define SETUP_VARIABLE_GUID EFI_GUID_INIT(0xEC87D643, 0xEBA4, 0x4BB5, 0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9)
#define SETUP_VARIABLE_SIZE 3504u

#define NVRAM_LOCATION_HOB_GUID \
  EFI_GUID_INIT(0xC0EC00FD, 0xC2F8, 0x4E47, 0x90, 0xEF, 0x9C, 0x81, 0x55, 0x28, 0x5B, 0xEC)

#define NVRAM_LOCATION_MFG_DEFAULTS 0x1u
#define NVRAM_LOCATION_STORE_IGNORED 0x2u
#define NVRAM_LOCATION_DEFAULTS_FIRST 0x4u
#define NVRAM_LOCATION_BUILD_OPTION 0x8u

/* Data of the location HOB, after the 24-byte GUID HOB header. */
#pragma pack(push, 4)
typedef struct {
  UINT64 CopyAddress;
  UINT64 OtherCopyAddress;
  UINT32 CopySize;
  UINT32 FirstRecordOffset;
  UINT32 Mode;
} NVRAM_LOCATION_HOB_DATA;
#pragma pack(pop)
EFI_STATIC_ASSERT(sizeof(NVRAM_LOCATION_HOB_DATA) == 28, "location HOB data is 28 bytes");

/* The whole HOB as the next phase finds it. */
#pragma pack(push, 4)
typedef struct {
  EFI_HOB_GUID_TYPE Header;
  NVRAM_LOCATION_HOB_DATA Data;
} NVRAM_LOCATION_HOB;
#pragma pack(pop)
EFI_STATIC_ASSERT(sizeof(NVRAM_LOCATION_HOB) == 52, "location HOB is 52 bytes");
EFI_STATIC_ASSERT(offsetof(NVRAM_LOCATION_HOB, Data.CopyAddress) == 24, "CopyAddress at 24");
EFI_STATIC_ASSERT(offsetof(NVRAM_LOCATION_HOB, Data.Mode) == 48, "Mode at 48");

#endif /* NVRAM_H_ */
