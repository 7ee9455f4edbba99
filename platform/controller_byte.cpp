#include "platform/controller_byte.h"

#include "platform/cmos_ports.h"
#include "platform/lpc_decode.h"
#include "platform/pci_config.h"
#include "platform/primitives.h"
#include "ppi/data_store.h"

namespace {

constexpr EFI_GUID kDataStoreGuid = PEI_DATA_STORE_PPI_GUID;
constexpr EFI_GUID kPlatformNamespace = PLATFORM_DATA_NAMESPACE_GUID;

constinit CONST EFI_PEI_NOTIFY_DESCRIPTOR kDataStoreNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&kDataStoreGuid,
    CaptureControllerByte,
};

// Reads the status port until Done holds or the bound runs out; FALSE then.
template <typename CONDITION>
BOOLEAN WaitStatus(UINT8 &Status, CONDITION Done) {
  for (UINT32 Read = 0; Read < KBC_WAIT_READS; Read++) {
    Status = PortIn8(KBC_STATUS_PORT);
    if (Done(Status)) return TRUE;
  }
  return FALSE;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI CaptureControllerByte(EFI_PEI_SERVICES **Services, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) {
  CONST EFI_PEI_SERVICES **PeiServices = (CONST EFI_PEI_SERVICES **)Services;
  UINT8 Status = PortIn8(KBC_STATUS_PORT);
  if (Status == 0xFF) {
    // A controller still in its self test reads 0xFF. One that never leaves
    // it (or is not there) also reads 0xFF, which would pass the test below,
    // so an expired wait gives up instead of trusting the last value.
    if (!WaitStatus(Status, [](UINT8 Value) { return Value != 0xFF; }) ||
        !WaitStatus(Status, [](UINT8 Value) { return (Value & 0x80) != 0; }) ||
        !WaitStatus(Status, [](UINT8 Value) { return (Value & 0x01) != 0; })) {
      return EFI_TIMEOUT;
    }
    Status = PortIn8(KBC_STATUS_PORT);
  }
  if ((Status & KBC_STATUS_CAPTURE) != KBC_STATUS_CAPTURE) return EFI_SUCCESS;
  UINT8 Byte = PortIn8(KBC_DATA_PORT);
  PEI_DATA_STORE_PPI *Store = nullptr;
  EFI_STATUS Result = (*PeiServices)->LocatePpi(PeiServices, &kDataStoreGuid, 0, nullptr, (VOID **)&Store);
  if (!EFI_ERROR(Result) && Store != nullptr) {
    Result = Store->SetData(PeiServices, CONTROLLER_BYTE_KEY, &kPlatformNamespace, 1, &Byte);
  }
  // Through the chip's port pair as every CMOS owner reaches it, so the
  // index keeps NMI off here too.
  CmosPortWrite(CONTROLLER_BYTE_CMOS_REGISTER, Byte);
  return Result;
}

extern "C" EFI_STATUS EFIAPI LpcKbcDecodeInit(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  PciConfigWrite32(PCI_LPC_BUS, PCI_LPC_DEVICE, PCI_LPC_FUNCTION, LPC_IO_DECODE_RANGES, LPC_KBC_DECODE_VALUE);
  UINT16 Enables = PciConfigRead16(PCI_LPC_BUS, PCI_LPC_DEVICE, PCI_LPC_FUNCTION, LPC_IO_DECODE_ENABLES);
  PciConfigWrite16(PCI_LPC_BUS, PCI_LPC_DEVICE, PCI_LPC_FUNCTION, LPC_IO_DECODE_ENABLES,
                   (UINT16)(Enables | LPC_ENABLE_KBC));
  if (!EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &kDataStoreGuid, 0, nullptr, nullptr))) {
    return CaptureControllerByte((EFI_PEI_SERVICES **)PeiServices, nullptr, nullptr);
  }
  return (*PeiServices)->NotifyPpi(PeiServices, &kDataStoreNotify);
}
