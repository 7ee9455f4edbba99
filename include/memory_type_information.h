/* The table of (memory type, page count) pairs that sizes the DXE memory map,
   kept in a variable by the previous boot and handed on in a GUID HOB. */
#ifndef MEMORY_TYPE_INFORMATION_H_
#define MEMORY_TYPE_INFORMATION_H_

#include "efi_types.h"

/* Names the variables and the HOB. */
#define EFI_MEMORY_TYPE_INFORMATION_GUID \
  EFI_GUID_INIT(0x4C19049F, 0x4137, 0x4DD3, 0x9C, 0x10, 0x8B, 0x97, 0xA8, 0x3F, 0xFD, 0xFA)

/* A table ends with the entry whose type is EfiMaxMemoryType. */
typedef struct {
  UINT32 Type;
  UINT32 NumberOfPages;
} EFI_MEMORY_TYPE_INFORMATION;
EFI_STATIC_ASSERT(sizeof(EFI_MEMORY_TYPE_INFORMATION) == 8, "memory type information entry is 8 bytes");

#endif
