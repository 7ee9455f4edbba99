/* The keyed data store: small byte strings named by a 32-bit key inside a
   namespace GUID, read from CMOS, this boot's writes, the flash log and the
   built-in defaults; writes go to CMOS or to HOBs, never to flash. */
#ifndef PPI_DATA_STORE_H_
#define PPI_DATA_STORE_H_

#include "../pei_services.h"

#define PEI_DATA_STORE_PPI_GUID \
  EFI_GUID_INIT(0x24C4C504, 0xFD7E, 0x4918, 0x81, 0x7F, 0x33, 0x92, 0x97, 0x62, 0xE5, 0x43)

/* The namespace of the platform's CMOS items and built-in default values. */
#define PLATFORM_DATA_NAMESPACE_GUID \
  EFI_GUID_INIT(0x417ACEE0, 0x6FA9, 0x4A82, 0x99, 0xD7, 0xF9, 0xB1, 0xDD, 0x27, 0x1E, 0x48)

/* Size 0 deletes the item. */
typedef EFI_STATUS(EFIAPI *PEI_DATA_STORE_SET_DATA)(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Key,
                                                    CONST EFI_GUID *Namespace, UINTN Size, VOID *Data);
/* *Size in: the buffer's size; out: the item's size (also with
   EFI_BUFFER_TOO_SMALL, except for built-in defaults, which leave it). */
typedef EFI_STATUS(EFIAPI *PEI_DATA_STORE_GET_DATA)(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Key,
                                                    CONST EFI_GUID *Namespace, UINTN *Size, VOID *Data);

typedef struct {
  PEI_DATA_STORE_SET_DATA SetData;
  PEI_DATA_STORE_GET_DATA GetData;
} PEI_DATA_STORE_PPI;

#endif
