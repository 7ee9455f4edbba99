/* Announces a further firmware volume to the core. */
#ifndef PPI_FIRMWARE_VOLUME_INFO_H_
#define PPI_FIRMWARE_VOLUME_INFO_H_

#include "../pei_services.h"

/* Each installed instance describes one volume by format, location and size, plus the names of its
   parents if it came out of a file. */
#define EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID \
  EFI_GUID_INIT(0x49EDB1C1, 0xBF21, 0x4761, 0xBB, 0x12, 0xEB, 0x00, 0x31, 0xAA, 0xBB, 0x39)

typedef struct {
  EFI_GUID FvFormat;
  VOID *FvInfo;
  UINT32 FvInfoSize;
  EFI_GUID *ParentFvName;
  EFI_GUID *ParentFileName;
} EFI_PEI_FIRMWARE_VOLUME_INFO_PPI;
/* IA-32: 16 + 4 * 4 = 32. */
EFI_STATIC_ASSERT(sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI) == (sizeof(VOID *) == 4 ? 32 : 48),
                  "format GUID, three pointers and a size: 32 bytes on IA-32");

#endif
