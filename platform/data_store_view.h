// The members of the data-store PPI that platform code calls. The data
// store itself lives with the variables; this is only the calling view.
#pragma once

#include "pei_services.h"

#define PEI_DATA_STORE_PPI_GUID \
  EFI_GUID_INIT(0x24C4C504, 0xFD7E, 0x4918, 0x81, 0x7F, 0x33, 0x92, 0x97, 0x62, 0xE5, 0x43)
#define PLATFORM_DATA_NAMESPACE_GUID \
  EFI_GUID_INIT(0x417ACEE0, 0x6FA9, 0x4A82, 0x99, 0xD7, 0xF9, 0xB1, 0xDD, 0x27, 0x1E, 0x48)

struct PEI_DATA_STORE_PPI_VIEW {
  EFI_STATUS(EFIAPI *SetData)
  (CONST EFI_PEI_SERVICES **PeiServices, UINT32 Key, CONST EFI_GUID *Namespace, UINTN Size, VOID *Data);
  EFI_STATUS(EFIAPI *GetData)
  (CONST EFI_PEI_SERVICES **PeiServices, UINT32 Key, CONST EFI_GUID *Namespace, UINTN *Size, VOID *Data);
};
