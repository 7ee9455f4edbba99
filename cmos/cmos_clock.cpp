// The clock: read and set in BCD, 24-hour mode, with the century in 0x32.
// The clock registers always lie in the first bank: accessing them cannot
// fail.
#include "cmos/cmos_access.h"
#include "cmos/cmos_manager.h"
#include "cmos/rtc_registers.h"

namespace {

UINT8 ToBcd(UINT32 Value) { return (UINT8)(((Value / 10) << 4) + Value % 10); }
UINT8 FromBcd(UINT8 Byte) { return (UINT8)((Byte >> 4) * 10 + (Byte & 0x0F)); }

VOID WriteRegister(CONST EFI_PEI_SERVICES **PeiServices, UINT8 Register, UINT8 Value) {
  (VOID) CmosBankDispatch(PeiServices, CMOS_OPERATION_WRITE, Register, &Value);
}

// Register B's SET bit stops the updates while the time bytes change.
VOID SetUpdatesHeld(CONST EFI_PEI_SERVICES **PeiServices, BOOLEAN Held) {
  UINT8 RegisterB = 0;
  (VOID) CmosBankDispatch(PeiServices, CMOS_OPERATION_READ, RTC_REGISTER_B, &RegisterB);
  WriteRegister(PeiServices, RTC_REGISTER_B, (UINT8)(Held ? RegisterB | RTC_SET : RegisterB & ~RTC_SET));
}

}  // namespace

extern "C" EFI_STATUS EFIAPI CmosSetTime(CMOS_MANAGER_PPI *This, EFI_TIME *Time) {
  if (Time == nullptr) return EFI_INVALID_PARAMETER;
  CONST EFI_PEI_SERVICES **PeiServices = This->PeiServices;
  SetUpdatesHeld(PeiServices, TRUE);
  WriteRegister(PeiServices, RTC_CENTURY, ToBcd(Time->Year / 100));
  WriteRegister(PeiServices, RTC_YEAR, ToBcd(Time->Year % 100));
  WriteRegister(PeiServices, RTC_MONTH, ToBcd(Time->Month));
  WriteRegister(PeiServices, RTC_DAY_OF_MONTH, ToBcd(Time->Day));
  WriteRegister(PeiServices, RTC_HOURS, ToBcd(Time->Hour));
  WriteRegister(PeiServices, RTC_MINUTES, ToBcd(Time->Minute));
  WriteRegister(PeiServices, RTC_SECONDS, ToBcd(Time->Second));
  SetUpdatesHeld(PeiServices, FALSE);
  return EFI_SUCCESS;
}

// Answers EFI_WARN_STALE_DATA, with the bytes as read, when a time register
// was read after its wait for the update cycle ran out.
extern "C" EFI_STATUS EFIAPI CmosGetTime(CMOS_MANAGER_PPI *This, EFI_TIME *Time) {
  if (Time == nullptr) return EFI_INVALID_PARAMETER;
  constexpr UINT8 kOrder[] = {RTC_CENTURY, RTC_YEAR, RTC_MONTH, RTC_DAY_OF_MONTH, RTC_HOURS, RTC_MINUTES, RTC_SECONDS};
  UINT8 Values[sizeof(kOrder)] = {};
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < sizeof(kOrder); Index++) {
    UINT8 Byte = 0;
    if (CmosBankDispatch(This->PeiServices, CMOS_OPERATION_READ, kOrder[Index], &Byte) == EFI_WARN_STALE_DATA) {
      Status = EFI_WARN_STALE_DATA;
    }
    Values[Index] = FromBcd(Byte);
  }
  Time->Year = (UINT16)(Values[0] * 100 + Values[1]);
  Time->Month = Values[2];
  Time->Day = Values[3];
  Time->Hour = Values[4];
  Time->Minute = Values[5];
  Time->Second = Values[6];
  Time->Nanosecond = 0;
  return Status;
}
