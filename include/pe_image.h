/*
 * PE32, PE32+ and TE image headers, as the Microsoft PE/COFF specification
 * and the terse-executable format lay them out.
 */
#ifndef PE_IMAGE_H_
#define PE_IMAGE_H_

#include "efi_types.h"

#define EFI_IMAGE_DOS_SIGNATURE 0x5A4Du       /* "MZ" */
#define EFI_IMAGE_NT_SIGNATURE 0x00004550u    /* "PE\0\0" */
#define EFI_TE_IMAGE_HEADER_SIGNATURE 0x5A56u /* "VZ" */

#define IMAGE_FILE_MACHINE_I386 0x014Cu
#define IMAGE_FILE_MACHINE_X64 0x8664u
#define IMAGE_FILE_MACHINE_EBC 0x0EBCu

#define EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC 0x10Bu
#define EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC 0x20Bu

#define EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION 10u
#define EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER 11u
#define EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER 12u
#define EFI_IMAGE_SUBSYSTEM_SAL_RUNTIME_DRIVER 13u

#define EFI_IMAGE_FILE_RELOCS_STRIPPED 0x0001u

/* Section Characteristics: what a section holds and how it may be used. */
#define EFI_IMAGE_SCN_CNT_CODE 0x00000020u
#define EFI_IMAGE_SCN_MEM_EXECUTE 0x20000000u

#define EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES 16
#define EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC 5
#define EFI_IMAGE_DIRECTORY_ENTRY_DEBUG 6

/* A relocation entry is 16 bits: the type in the top four, the offset from the block's
   VirtualAddress in the low twelve. 0xA004 is type 10 at offset 4. Type 0 is padding and patches
   nothing. */
#define EFI_IMAGE_REL_BASED_ABSOLUTE 0
#define EFI_IMAGE_REL_BASED_HIGH 1
#define EFI_IMAGE_REL_BASED_LOW 2
#define EFI_IMAGE_REL_BASED_HIGHLOW 3
#define EFI_IMAGE_REL_BASED_HIGHADJ 4
#define EFI_IMAGE_REL_BASED_DIR64 10

#define EFI_IMAGE_DEBUG_TYPE_CODEVIEW 2
#define CODEVIEW_SIGNATURE_NB10 0x3031424Eu /* "NB10" */
#define CODEVIEW_SIGNATURE_RSDS 0x53445352u /* "RSDS" */

typedef struct {
  UINT16 e_magic;
  UINT16 e_cblp, e_cp, e_crlc, e_cparhdr, e_minalloc, e_maxalloc, e_ss, e_sp, e_csum, e_ip, e_cs, e_lfarlc, e_ovno;
  UINT16 e_res[4];
  UINT16 e_oemid, e_oeminfo;
  UINT16 e_res2[10];
  UINT32 e_lfanew;
} EFI_IMAGE_DOS_HEADER;
EFI_STATIC_ASSERT(sizeof(EFI_IMAGE_DOS_HEADER) == 64, "DOS header is 64 bytes");

typedef struct {
  UINT16 Machine;
  UINT16 NumberOfSections;
  UINT32 TimeDateStamp;
  UINT32 PointerToSymbolTable;
  UINT32 NumberOfSymbols;
  /* Section headers start this many bytes after the file header, not at a fixed sizeof. With
     e_lfanew 0x80 and 240 here, the table is at 0x80 + 4 + 20 + 240 = 0x188. */
  UINT16 SizeOfOptionalHeader;
  UINT16 Characteristics;
} EFI_IMAGE_FILE_HEADER;
EFI_STATIC_ASSERT(sizeof(EFI_IMAGE_FILE_HEADER) == 20, "COFF file header is 20 bytes");

typedef struct {
  UINT32 VirtualAddress;
  UINT32 Size;
} EFI_IMAGE_DATA_DIRECTORY;

typedef struct {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  /* Absent from PE32+, whose 8-byte ImageBase covers these four bytes and the next four.
     SectionAlignment is therefore at offset 32 in both layouts, and they agree until
     SizeOfStackReserve. */
  UINT32 BaseOfData;
  UINT32 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion, MinorOperatingSystemVersion;
  UINT16 MajorImageVersion, MinorImageVersion;
  UINT16 MajorSubsystemVersion, MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT32 SizeOfStackReserve;
  UINT32 SizeOfStackCommit;
  UINT32 SizeOfHeapReserve;
  UINT32 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
} EFI_IMAGE_OPTIONAL_HEADER32;
EFI_STATIC_ASSERT(sizeof(EFI_IMAGE_OPTIONAL_HEADER32) == 224, "PE32 optional header is 224 bytes");

typedef struct {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion, MinorOperatingSystemVersion;
  UINT16 MajorImageVersion, MinorImageVersion;
  UINT16 MajorSubsystemVersion, MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT64 SizeOfStackReserve;
  UINT64 SizeOfStackCommit;
  UINT64 SizeOfHeapReserve;
  UINT64 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
} EFI_IMAGE_OPTIONAL_HEADER64;
EFI_STATIC_ASSERT(sizeof(EFI_IMAGE_OPTIONAL_HEADER64) == 240, "PE32+ optional header is 240 bytes");

typedef struct {
  UINT32 Signature;
  EFI_IMAGE_FILE_HEADER FileHeader;
  EFI_IMAGE_OPTIONAL_HEADER32 OptionalHeader;
} EFI_IMAGE_NT_HEADERS32;

typedef struct {
  UINT32 Signature;
  EFI_IMAGE_FILE_HEADER FileHeader;
  EFI_IMAGE_OPTIONAL_HEADER64 OptionalHeader;
} EFI_IMAGE_NT_HEADERS64;
EFI_STATIC_ASSERT(sizeof(EFI_IMAGE_NT_HEADERS64) == 264, "PE32+ headers are 264 bytes");

#define EFI_IMAGE_SIZEOF_SHORT_NAME 8

typedef struct {
  UINT8 Name[EFI_IMAGE_SIZEOF_SHORT_NAME];
  /* When this exceeds SizeOfRawData, the loader fills the rest with zeros: 0x300 here with 0x200
     raw bytes leaves 0x100 to clear. */
  UINT32 VirtualSize;
  UINT32 VirtualAddress;
  UINT32 SizeOfRawData;
  UINT32 PointerToRawData;
  UINT32 PointerToRelocations;
  UINT32 PointerToLinenumbers;
  UINT16 NumberOfRelocations;
  UINT16 NumberOfLinenumbers;
  UINT32 Characteristics;
} EFI_IMAGE_SECTION_HEADER;
EFI_STATIC_ASSERT(sizeof(EFI_IMAGE_SECTION_HEADER) == 40, "section header is 40 bytes");

typedef struct {
  UINT32 VirtualAddress;
  /* Counts this 8-byte header too: a value of 12 leaves room for two 16-bit entries. It is also
     the step to the next block, so a walk cannot go on from a value below 8. */
  UINT32 SizeOfBlock;
} EFI_IMAGE_BASE_RELOCATION;

typedef struct {
  UINT32 Characteristics;
  UINT32 TimeDateStamp;
  UINT16 MajorVersion;
  UINT16 MinorVersion;
  UINT32 Type;
  UINT32 SizeOfData;
  UINT32 RVA;        /* AddressOfRawData */
  UINT32 FileOffset; /* PointerToRawData */
} EFI_IMAGE_DEBUG_DIRECTORY_ENTRY;
EFI_STATIC_ASSERT(sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY) == 28, "debug directory entry is 28 bytes");

/* The CodeView records a debug entry points at; the file path of the
   image's symbols follows each header, NUL-terminated. */
typedef struct {
  UINT32 Signature; /* CODEVIEW_SIGNATURE_RSDS */
  EFI_GUID Guid;
  UINT32 Age;
} CODEVIEW_RSDS_HEADER;
EFI_STATIC_ASSERT(sizeof(CODEVIEW_RSDS_HEADER) == 24, "RSDS header is 24 bytes");

typedef struct {
  UINT32 Signature; /* CODEVIEW_SIGNATURE_NB10 */
  UINT32 Offset;
  UINT32 TimeDateStamp;
  UINT32 Age;
} CODEVIEW_NB10_HEADER;
EFI_STATIC_ASSERT(sizeof(CODEVIEW_NB10_HEADER) == 16, "NB10 header is 16 bytes");

typedef struct {
  UINT16 Signature;
  UINT16 Machine;
  UINT8 NumberOfSections;
  UINT8 Subsystem;
  /* Bytes cut from the front of the PE file when the TE header replaced its headers. Addresses
     still count from the old start, so a file position is RVA - StrippedSize + 40: with 0x1C0
     stripped, RVA 0x1000 is at 0xE68. */
  UINT16 StrippedSize;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[2]; /* base relocations, debug */
} EFI_TE_IMAGE_HEADER;
EFI_STATIC_ASSERT(sizeof(EFI_TE_IMAGE_HEADER) == 40, "TE header is 40 bytes");

/* TE keeps two directories only, so the PE indexes 5 and 6 would run past its array. */
#define EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC 0
#define EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG 1

#endif /* PE_IMAGE_H_ */
