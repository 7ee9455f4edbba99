/* The board's own description, which the platform publishes at start as a
   PPI (and its address in a GUID HOB) for the platform modules of this and
   the next phases. */
#ifndef PPI_PLATFORM_TABLE_H_
#define PPI_PLATFORM_TABLE_H_

#include "../efi_types.h"

#define PLATFORM_TABLE_PPI_GUID \
  EFI_GUID_INIT(0xD988358A, 0x157F, 0x43B7, 0x9A, 0x7A, 0x27, 0x57, 0xD6, 0x63, 0xDC, 0xEB)
#define PLATFORM_TABLE_HOB_GUID \
  EFI_GUID_INIT(0x60DF2749, 0x2D3D, 0x47D6, 0x94, 0x95, 0x1E, 0x59, 0x1B, 0xFE, 0x86, 0xE5)

#define PLATFORM_INFO_TABLE_SIGNATURE 0x30445242 /* "BRD0" */

typedef struct {
  UINT32 Signature;
  UINT16 Revision;
  UINT16 Length;
  UINT32 FlashBase;
  UINT32 FlashSize;
  UINT32 PciExpressBase; /* bus 0 of the enhanced configuration window */
  UINT16 ComPort;
  UINT8 LpcBridgeDevice;
  UINT8 Reserved;
} PLATFORM_INFO_TABLE;
EFI_STATIC_ASSERT(sizeof(PLATFORM_INFO_TABLE) == 24, "platform table is 24 bytes");

#endif
