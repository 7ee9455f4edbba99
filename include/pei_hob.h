/*
 * Hand-off block records. Their byte layout is fixed on every build because
 * the list is handed on to the next phase as it stands.
 */
#ifndef PEI_HOB_H_
#define PEI_HOB_H_

#include "efi_types.h"

#define EFI_HOB_TYPE_HANDOFF 0x0001u
#define EFI_HOB_TYPE_MEMORY_ALLOCATION 0x0002u
#define EFI_HOB_TYPE_RESOURCE_DESCRIPTOR 0x0003u
#define EFI_HOB_TYPE_GUID_EXTENSION 0x0004u
#define EFI_HOB_TYPE_FV 0x0005u
#define EFI_HOB_TYPE_CPU 0x0006u
#define EFI_HOB_TYPE_MEMORY_POOL 0x0007u
#define EFI_HOB_TYPE_FV2 0x0009u
#define EFI_HOB_TYPE_UNUSED 0xFFFEu
#define EFI_HOB_TYPE_END_OF_HOB_LIST 0xFFFFu

#define EFI_HOB_HANDOFF_TABLE_VERSION 0x0009u

typedef struct {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
} EFI_HOB_GENERIC_HEADER;
EFI_STATIC_ASSERT(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "generic HOB header is 8 bytes");

typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  EFI_BOOT_MODE BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
} EFI_HOB_HANDOFF_INFO_TABLE;
EFI_STATIC_ASSERT(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56, "PHIT is 56 bytes");
EFI_STATIC_ASSERT(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList) == 48, "PHIT field offsets");

typedef struct {
  EFI_GUID Name;
  EFI_PHYSICAL_ADDRESS MemoryBaseAddress;
  UINT64 MemoryLength;
  EFI_MEMORY_TYPE MemoryType;
  UINT8 Reserved[4];
} EFI_HOB_MEMORY_ALLOCATION_HEADER;

typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER AllocDescriptor;
} EFI_HOB_MEMORY_ALLOCATION;
EFI_STATIC_ASSERT(sizeof(EFI_HOB_MEMORY_ALLOCATION) == 48, "memory-allocation HOB is 48 bytes");

typedef EFI_HOB_MEMORY_ALLOCATION EFI_HOB_MEMORY_ALLOCATION_STACK;

/* The allocation of a loaded module, with its file name and entry point. */
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER MemoryAllocationHeader;
  EFI_GUID ModuleName;
  EFI_PHYSICAL_ADDRESS EntryPoint;
} EFI_HOB_MEMORY_ALLOCATION_MODULE;
EFI_STATIC_ASSERT(sizeof(EFI_HOB_MEMORY_ALLOCATION_MODULE) == 72, "module allocation HOB is 72 bytes");
EFI_STATIC_ASSERT(offsetof(EFI_HOB_MEMORY_ALLOCATION_MODULE, ModuleName) == 48, "module name at 48");
EFI_STATIC_ASSERT(offsetof(EFI_HOB_MEMORY_ALLOCATION_MODULE, EntryPoint) == 64, "entry point at 64");

typedef UINT32 EFI_RESOURCE_TYPE;
typedef UINT32 EFI_RESOURCE_ATTRIBUTE_TYPE;

#define EFI_RESOURCE_SYSTEM_MEMORY 0x00000000u
#define EFI_RESOURCE_MEMORY_MAPPED_IO 0x00000001u
#define EFI_RESOURCE_IO 0x00000002u
#define EFI_RESOURCE_FIRMWARE_DEVICE 0x00000003u
#define EFI_RESOURCE_MEMORY_MAPPED_IO_PORT 0x00000004u
#define EFI_RESOURCE_MEMORY_RESERVED 0x00000005u
#define EFI_RESOURCE_IO_RESERVED 0x00000006u

#define EFI_RESOURCE_ATTRIBUTE_PRESENT 0x00000001u
#define EFI_RESOURCE_ATTRIBUTE_INITIALIZED 0x00000002u
#define EFI_RESOURCE_ATTRIBUTE_TESTED 0x00000004u

typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Owner;
  EFI_RESOURCE_TYPE ResourceType;
  EFI_RESOURCE_ATTRIBUTE_TYPE ResourceAttribute;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  UINT64 ResourceLength;
} EFI_HOB_RESOURCE_DESCRIPTOR;
EFI_STATIC_ASSERT(sizeof(EFI_HOB_RESOURCE_DESCRIPTOR) == 48, "resource descriptor HOB is 48 bytes");

typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
  /* Data follows. */
} EFI_HOB_GUID_TYPE;
EFI_STATIC_ASSERT(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID extension HOB header is 24 bytes");

typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
} EFI_HOB_FIRMWARE_VOLUME;
EFI_STATIC_ASSERT(sizeof(EFI_HOB_FIRMWARE_VOLUME) == 24, "firmware volume HOB is 24 bytes");

/* A volume found inside a file of another volume. */
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  EFI_GUID FvName;
  EFI_GUID FileName;
} EFI_HOB_FIRMWARE_VOLUME2;
EFI_STATIC_ASSERT(sizeof(EFI_HOB_FIRMWARE_VOLUME2) == 56, "second firmware volume HOB is 56 bytes");

/* The processor's address spaces, in bits. */
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  UINT8 SizeOfMemorySpace;
  UINT8 SizeOfIoSpace;
  UINT8 Reserved[6];
} EFI_HOB_CPU;
EFI_STATIC_ASSERT(sizeof(EFI_HOB_CPU) == 16, "CPU HOB is 16 bytes");
EFI_STATIC_ASSERT(offsetof(EFI_HOB_CPU, SizeOfMemorySpace) == 8, "memory space width at 8");

typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
} EFI_HOB_MEMORY_POOL;

/* Memory-allocation name of the stack in permanent memory. */
#define EFI_HOB_MEMORY_ALLOC_STACK_GUID \
  EFI_GUID_INIT(0x4ED4BF27, 0x4092, 0x42E9, 0x80, 0x7D, 0x52, 0x7B, 0x1D, 0x00, 0xC9, 0xBD)

/* Memory-allocation name of a loaded module (the DXE core). */
#define EFI_HOB_MEMORY_ALLOC_MODULE_GUID \
  EFI_GUID_INIT(0xF8E21975, 0x0899, 0x4F58, 0xA4, 0xBE, 0x55, 0x25, 0xA9, 0xC6, 0xD7, 0x7A)

/* A PEIM that must be told when memory exists leaves one of these; the core
   reloads the PEIM after the switch and calls Callback in the fresh copy. */
#define POST_MEMORY_CALLBACK_HOB_GUID \
  EFI_GUID_INIT(0xEC9C36FD, 0x1642, 0x4B84, 0x91, 0xFA, 0x91, 0x9C, 0x2D, 0x06, 0x6F, 0xB4)

typedef struct {
  UINT32 FileHandle;
  UINT32 EntryPoint;
  UINT32 Callback;
} POST_MEMORY_CALLBACK_HOB;
EFI_STATIC_ASSERT(sizeof(POST_MEMORY_CALLBACK_HOB) == 12, "post-memory callback data is three 32-bit fields");

#endif /* PEI_HOB_H_ */
