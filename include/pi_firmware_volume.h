/*
 * Firmware volume, FFS file and section headers, and dependency-expression
 * opcodes, as laid out in flash.
 */
#ifndef PI_FIRMWARE_VOLUME_H_
#define PI_FIRMWARE_VOLUME_H_

#include "efi_types.h"

/* Flash is read from the outside in: a volume header leads to files, files to sections, and an
   encapsulation section to more sections inside it. Sizes stored in the headers drive each step,
   with alignment applied between items. The volume's Attributes decide how a file's State byte is
   read, and a dependency section holds opcodes evaluated on a stack. The structures overlay the
   stored bytes directly, so their sizes and key offsets are asserted. */
#define EFI_FVH_SIGNATURE 0x4856465Fu /* "_FVH" */
#define EFI_FVH_REVISION 0x02u
#define EFI_FVB2_ERASE_POLARITY 0x00000800u

#define EFI_FIRMWARE_FILE_SYSTEM2_GUID \
  EFI_GUID_INIT(0x8C8CE578, 0x8A3D, 0x4F1C, 0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3)
#define EFI_FIRMWARE_FILE_SYSTEM3_GUID \
  EFI_GUID_INIT(0x5473C07A, 0x3DCB, 0x4DCA, 0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A)
#define PEI_APRIORI_FILE_NAME_GUID \
  EFI_GUID_INIT(0x1B45CC0A, 0x156A, 0x428A, 0xAF, 0x62, 0x49, 0x86, 0x4D, 0xA0, 0xE6, 0xE6)

typedef struct {
  UINT32 NumBlocks;
  UINT32 Length;
} EFI_FV_BLOCK_MAP_ENTRY;

typedef struct {
  UINT8 ZeroVector[16];
  EFI_GUID FileSystemGuid;
  UINT64 FvLength;
  UINT32 Signature;
  UINT32 Attributes;
  /* Includes the whole block map, of which the structure declares only the first entry. One run
     plus the zero terminator gives 0x38 + 8 + 8 = 0x48, so sizeof is too small for finding the
     first file. */
  UINT16 HeaderLength;
  UINT16 Checksum;
  /* Offset from the start of the volume; zero means no extended header. When there is one, files
     begin after it, at the next 8-byte boundary. */
  UINT16 ExtHeaderOffset;
  UINT8 Reserved[1];
  UINT8 Revision;
  EFI_FV_BLOCK_MAP_ENTRY BlockMap[1];
} EFI_FIRMWARE_VOLUME_HEADER;
EFI_STATIC_ASSERT(sizeof(EFI_FIRMWARE_VOLUME_HEADER) == 0x40, "volume header with one block-map entry");
EFI_STATIC_ASSERT(offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength) == 0x20, "FvLength at 0x20");
EFI_STATIC_ASSERT(offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes) == 0x2C, "Attributes at 0x2C");
EFI_STATIC_ASSERT(offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) == 0x30, "HeaderLength at 0x30");
EFI_STATIC_ASSERT(offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset) == 0x34, "ExtHeaderOffset at 0x34");

typedef struct {
  EFI_GUID FvName;
  UINT32 ExtHeaderSize;
} EFI_FIRMWARE_VOLUME_EXT_HEADER;
EFI_STATIC_ASSERT(sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) == 20, "extended volume header is 20 bytes");
EFI_STATIC_ASSERT(offsetof(EFI_FIRMWARE_VOLUME_EXT_HEADER, ExtHeaderSize) == 16, "ExtHeaderSize at 16");

/* File types. */
#define EFI_FV_FILETYPE_ALL 0x00u
#define EFI_FV_FILETYPE_RAW 0x01u
#define EFI_FV_FILETYPE_FREEFORM 0x02u
#define EFI_FV_FILETYPE_SECURITY_CORE 0x03u
#define EFI_FV_FILETYPE_PEI_CORE 0x04u
#define EFI_FV_FILETYPE_DXE_CORE 0x05u
#define EFI_FV_FILETYPE_PEIM 0x06u
#define EFI_FV_FILETYPE_DRIVER 0x07u
#define EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER 0x08u
#define EFI_FV_FILETYPE_APPLICATION 0x09u
#define EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE 0x0Bu
#define EFI_FV_FILETYPE_FFS_PAD 0xF0u

/* File states: with erase polarity 1 the byte is inverted first, and the
   highest set bit decides. */
#define EFI_FILE_HEADER_CONSTRUCTION 0x01u
#define EFI_FILE_HEADER_VALID 0x02u
/* With erase polarity 1, State 0xF8 inverts to 0x07; the highest set bit is 0x04, so header and
   data are complete. Later states only add bits, which flash can take without an erase. */
#define EFI_FILE_DATA_VALID 0x04u
#define EFI_FILE_MARKED_FOR_UPDATE 0x08u
#define EFI_FILE_DELETED 0x10u
#define EFI_FILE_HEADER_INVALID 0x20u

/* File attributes. */
#define FFS_ATTRIB_LARGE_FILE 0x01u
#define FFS_ATTRIB_DATA_ALIGNMENT_2 0x02u
#define FFS_ATTRIB_FIXED 0x04u
#define FFS_ATTRIB_DATA_ALIGNMENT 0x38u
#define FFS_ATTRIB_CHECKSUM 0x40u

/* Checksum.File value of a file whose data is not checksummed. */
#define FFS_FIXED_CHECKSUM 0xAAu

typedef struct {
  EFI_GUID Name;
  struct {
    /* Makes the header bytes sum to zero with State and File counted as zero, so a state change
       does not invalidate it. */
    UINT8 Header;
    UINT8 File;
  } IntegrityCheck;
  UINT8 Type;
  UINT8 Attributes;
  /* Includes the header itself. Bytes 34 12 00 mean 0x1234, of which 24 are header. For a large
     file the size is a 64-bit field after this header instead. */
  UINT8 Size[3];
  UINT8 State;
} EFI_FFS_FILE_HEADER;
EFI_STATIC_ASSERT(sizeof(EFI_FFS_FILE_HEADER) == 24, "FFS file header is 24 bytes");
EFI_STATIC_ASSERT(offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck) == 0x10, "IntegrityCheck at 0x10");
EFI_STATIC_ASSERT(offsetof(EFI_FFS_FILE_HEADER, Size) == 0x14, "Size at 0x14");
EFI_STATIC_ASSERT(offsetof(EFI_FFS_FILE_HEADER, State) == 0x17, "State at 0x17");

/* Section types. */
#define EFI_SECTION_COMPRESSION 0x01u
#define EFI_SECTION_GUID_DEFINED 0x02u
#define EFI_SECTION_DISPOSABLE 0x03u
#define EFI_SECTION_PE32 0x10u
#define EFI_SECTION_PIC 0x11u
#define EFI_SECTION_TE 0x12u
#define EFI_SECTION_DXE_DEPEX 0x13u
#define EFI_SECTION_VERSION 0x14u
#define EFI_SECTION_USER_INTERFACE 0x15u
#define EFI_SECTION_COMPATIBILITY16 0x16u
#define EFI_SECTION_FIRMWARE_VOLUME_IMAGE 0x17u
#define EFI_SECTION_FREEFORM_SUBTYPE_GUID 0x18u
#define EFI_SECTION_RAW 0x19u
#define EFI_SECTION_PEI_DEPEX 0x1Bu

typedef struct {
  /* Includes this header; 0xFFFFFF means a 32-bit size follows it. Sections start on 4-byte
     boundaries, so one of 0x15 bytes is followed by the next at 0x18. */
  UINT8 Size[3];
  UINT8 Type;
} EFI_COMMON_SECTION_HEADER;
EFI_STATIC_ASSERT(sizeof(EFI_COMMON_SECTION_HEADER) == 4, "section header is 4 bytes");

/* How many encapsulations, one inside the other, a section search expands;
   a deeper one is stepped over like one that cannot be expanded. The image
   readers count a volume inside an FV image section as one more level. */
#define PEI_MAX_SECTION_NESTING 16u

/* Compression types of EFI_SECTION_COMPRESSION. */
#define EFI_NOT_COMPRESSED 0x00u
#define EFI_STANDARD_COMPRESSION 0x01u
#define EFI_CUSTOMIZED_COMPRESSION 0x02u

#pragma pack(push, 1)
/* Packed so that the payload starts at byte 9; natural alignment would round the structure up to
   12. */
typedef struct {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  UINT32 UncompressedLength;
  UINT8 CompressionType;
} EFI_COMPRESSION_SECTION;
#pragma pack(pop)
EFI_STATIC_ASSERT(sizeof(EFI_COMPRESSION_SECTION) == 9, "compression section header is 9 bytes");
EFI_STATIC_ASSERT(offsetof(EFI_COMPRESSION_SECTION, CompressionType) == 8, "CompressionType at 8");

#define EFI_GUIDED_SECTION_PROCESSING_REQUIRED 0x01u
#define EFI_GUIDED_SECTION_AUTH_STATUS_VALID 0x02u

typedef struct {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  EFI_GUID SectionDefinitionGuid;
  /* Counted from the start of the section. It may exceed 24, as data specific to the GUID can lie
     between, so the payload is found by this field and not by sizeof. */
  UINT16 DataOffset;
  UINT16 Attributes;
} EFI_GUID_DEFINED_SECTION;
EFI_STATIC_ASSERT(sizeof(EFI_GUID_DEFINED_SECTION) == 24, "GUID-defined section header is 24 bytes");
EFI_STATIC_ASSERT(offsetof(EFI_GUID_DEFINED_SECTION, DataOffset) == 20, "DataOffset at 20");

typedef struct {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  EFI_GUID SubTypeGuid;
} EFI_FREEFORM_SUBTYPE_GUID_SECTION;
EFI_STATIC_ASSERT(sizeof(EFI_FREEFORM_SUBTYPE_GUID_SECTION) == 20, "freeform subtype section header is 20 bytes");

/* Dependency expression opcodes. */
#define EFI_DEP_BEFORE 0x00u
#define EFI_DEP_AFTER 0x01u
/* Followed by a 16-byte GUID, so it takes 17 bytes in all. Two pushes, AND and END make 17 + 17 +
   1 + 1 = 36 bytes; stepping by one would run GUID bytes as opcodes. */
#define EFI_DEP_PUSH 0x02u
#define EFI_DEP_AND 0x03u
#define EFI_DEP_OR 0x04u
#define EFI_DEP_NOT 0x05u
#define EFI_DEP_TRUE 0x06u
#define EFI_DEP_FALSE 0x07u
#define EFI_DEP_END 0x08u
#define EFI_DEP_SOR 0x09u

/* 24-bit little-endian fields: the sizes of file and section headers, and
   the like. */
#define EFI_SIZE24(s) ((UINT32)(s)[0] | ((UINT32)(s)[1] << 8) | ((UINT32)(s)[2] << 16))

#endif /* PI_FIRMWARE_VOLUME_H_ */
