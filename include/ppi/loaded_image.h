/* The last image loaded by the core: its address, size and file. */
#ifndef PPI_LOADED_IMAGE_H_
#define PPI_LOADED_IMAGE_H_

#include "../pei_services.h"

#define LOADED_IMAGE_PPI_GUID EFI_GUID_INIT(0xA62A3FFF, 0x97F0, 0x4332, 0x8C, 0xFD, 0x1E, 0x34, 0x3D, 0x36, 0x31, 0xF2)

typedef struct {
  UINT64 ImageAddress;
  UINT64 ImageSize;
  EFI_PEI_FILE_HANDLE FileHandle;
} LOADED_IMAGE_PPI;
EFI_STATIC_ASSERT(offsetof(LOADED_IMAGE_PPI, FileHandle) == 16 && sizeof(LOADED_IMAGE_PPI) == 24,
                  "two 64-bit fields and the file handle, naturally aligned");

#endif
