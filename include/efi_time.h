/* The UEFI time record, as the clock services read and set it. */
#ifndef EFI_TIME_H_
#define EFI_TIME_H_

#include "efi_types.h"

typedef struct {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
} EFI_TIME;
EFI_STATIC_ASSERT(sizeof(EFI_TIME) == 16, "EFI_TIME is 16 bytes");

#endif /* EFI_TIME_H_ */
