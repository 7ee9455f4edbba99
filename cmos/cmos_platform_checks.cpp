#include "cmos/cmos_platform_checks.h"

#include "cmos/rtc_registers.h"
#include "platform/base_lib.h"
#include "platform/pci_config.h"
#include "platform/primitives.h"
#include "ppi/read_only_variable.h"

namespace {

constexpr EFI_GUID kReadOnlyVariablePpiGuid = EFI_PEI_READ_ONLY_VARIABLE_PPI_GUID;
constexpr EFI_GUID kGlobalVariableGuid = EFI_GLOBAL_VARIABLE_GUID;
constexpr Ucs2Literal kMonotonicCounterName = Ucs2Literal("MonotonicCounter");
// The variable is read into a buffer of this size.
constexpr UINTN kMonotonicCounterBufferSize = 12;

constexpr UINT32 kMsrApicBase = 0x1B;
constexpr UINT64 kApicBaseBsp = 1u << 8;

}  // namespace

BOOLEAN CmosFirstBootCheck(CONST EFI_PEI_SERVICES **PeiServices) {
  EFI_PEI_READ_ONLY_VARIABLE_PPI *Variables = nullptr;
  if (EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &kReadOnlyVariablePpiGuid, 0, nullptr, (VOID **)&Variables)) ||
      Variables == nullptr) {
    return TRUE;
  }
  // The content is never looked at. Any error counts as a first boot, including a variable larger
  // than the 12 bytes.
  UINT8 Buffer[kMonotonicCounterBufferSize];
  UINTN Size = sizeof(Buffer);
  return EFI_ERROR(Variables->PeiGetVariable(PeiServices, kMonotonicCounterName.Chars, &kGlobalVariableGuid, nullptr,
                                             &Size, Buffer));
}

BOOLEAN CmosBspCheck(CONST EFI_PEI_SERVICES **) { return (ReadMsr(kMsrApicBase) & kApicBaseBsp) != 0; }

BOOLEAN CmosDefaultsOnFirstBootCheck(CONST EFI_PEI_SERVICES **) { return TRUE; }

BOOLEAN CmosBatteryGoodCheck(CONST EFI_PEI_SERVICES **) { return (CmosPortRead(RTC_REGISTER_D) & RTC_VALID_RAM) != 0; }

BOOLEAN RtcPowerGood(CONST EFI_PEI_SERVICES **) {
  UINT8 Status = PciConfigRead8(PCI_LPC_BUS, PCI_LPC_DEVICE, PCI_LPC_FUNCTION, LPC_RTC_STATUS_REGISTER);
  // The hardware bit reports a failure, so the test is inverted: set means FALSE.
  return (Status & LPC_RTC_POWER_FAILED) == 0;
}

VOID RtcPowerFailureAcknowledge(CONST EFI_PEI_SERVICES **) {
  UINT8 Status = PciConfigRead8(PCI_LPC_BUS, PCI_LPC_DEVICE, PCI_LPC_FUNCTION, LPC_RTC_STATUS_REGISTER);
  // Writing one clears the latch; the suspend well's bit is written as zero
  // so that it stays for its own reader, the other bits as they are.
  UINT8 Clear = (UINT8)((Status & ~LPC_POWER_FAILED) | LPC_RTC_POWER_FAILED);
  PciConfigWrite8(PCI_LPC_BUS, PCI_LPC_DEVICE, PCI_LPC_FUNCTION, LPC_RTC_STATUS_REGISTER, Clear);
}
