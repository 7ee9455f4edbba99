#include "platform/pci_cfg2.h"

#include "platform/pci_config.h"
#include "ppi/cpu_io.h"

namespace {

constexpr EFI_GUID kPciCfg2Guid = EFI_PEI_PCI_CFG2_PPI_GUID;

// The low two bits of Width give the log2 of the access size, so 0 to 3 mean 1, 2, 4 and 8 bytes.
// A word at 0x82 passes, while a dword there is refused.
BOOLEAN Misaligned(EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address) {
  UINT32 Size = Width & 3;
  if (Size == EfiPeiPciCfgWidthUint16) return (Address & 1) != 0;
  // A 64-bit access is two dwords and needs only dword alignment.
  if (Size >= EfiPeiPciCfgWidthUint32) return (Address & 3) != 0;
  return FALSE;
}

[[nodiscard]] EFI_STATUS Access(BOOLEAN IsWrite, CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_PCI_CFG_PPI_WIDTH Width,
                                UINT64 Address, VOID *Buffer) {
  if (Misaligned(Width, Address)) return EFI_INVALID_PARAMETER;
  EFI_PEI_CPU_IO_PPI *CpuIo = (*PeiServices)->CpuIo;
  if (CpuIo == nullptr) return EFI_NOT_AVAILABLE_YET;
  auto Data = IsWrite ? CpuIo->Io.Write : CpuIo->Io.Read;
  BOOLEAN Wide = (Width & 3) == EfiPeiPciCfgWidthUint64;
  EFI_PEI_CPU_IO_PPI_WIDTH DataWidth = Wide ? Width - 1 : Width;
  UINT32 Cf8 = PciCfg2Cf8Address(Address);
  CpuIo->Io.Write(PeiServices, CpuIo, EfiPeiCpuIoWidthUint32, PCI_CONFIG_ADDRESS_PORT, 1, &Cf8);
  Data(PeiServices, CpuIo, DataWidth, PCI_CONFIG_DATA_PORT + (Address & 3), 1, Buffer);
  if (Wide) {
    Cf8 += 4;
    CpuIo->Io.Write(PeiServices, CpuIo, EfiPeiCpuIoWidthUint32, PCI_CONFIG_ADDRESS_PORT, 1, &Cf8);
    Data(PeiServices, CpuIo, DataWidth, PCI_CONFIG_DATA_PORT, 1, (UINT8 *)Buffer + 4);
  }
  return EFI_SUCCESS;
}

// Copies just the bytes of the access width, so a one-byte mask is not read past its end. The
// other bytes stay 0 and leave their bits of the value alone.
UINT64 LoadMask(CONST VOID *Mask, UINT32 Bytes) {
  UINT64 Value = 0;
  __builtin_memcpy(&Value, Mask, Bytes);
  return Value;
}

constinit CONST EFI_PEI_PPI_DESCRIPTOR kPciCfg2Descriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&kPciCfg2Guid,
    (VOID *)&gPciCfg2Ppi,
};

}  // namespace

constinit CONST EFI_PEI_PCI_CFG2_PPI gPciCfg2Ppi = {PciCfg2Read, PciCfg2Write, PciCfg2Modify, 0};

extern "C" EFI_STATUS EFIAPI PciCfg2Read(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_PCI_CFG2_PPI *,
                                         EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, VOID *Buffer) {
  return Access(FALSE, PeiServices, Width, Address, Buffer);
}

extern "C" EFI_STATUS EFIAPI PciCfg2Write(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_PCI_CFG2_PPI *,
                                          EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, VOID *Buffer) {
  return Access(TRUE, PeiServices, Width, Address, Buffer);
}

// The work value and the masks have the access width, 64 bits included, so
// a 64-bit modify reads and writes both dwords and never overruns a value.
extern "C" EFI_STATUS EFIAPI PciCfg2Modify(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_PCI_CFG2_PPI *This,
                                           EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, VOID *SetBits,
                                           VOID *ClearBits) {
  if (Misaligned(Width, Address)) return EFI_INVALID_PARAMETER;
  if (SetBits == nullptr || ClearBits == nullptr) return EFI_INVALID_PARAMETER;
  UINT32 Bytes = 1u << (Width & 3);
  UINT64 Value = 0;
  EFI_STATUS Status = PciCfg2Read(PeiServices, This, Width, Address, &Value);
  if (EFI_ERROR(Status)) return Status;
  // Clearing comes before setting, so a bit in both masks ends up set: old 0xF0, clear 0x30 and
  // set 0x10 give 0xD0.
  Value = (Value & ~LoadMask(ClearBits, Bytes)) | LoadMask(SetBits, Bytes);
  return PciCfg2Write(PeiServices, This, Width, Address, &Value);
}

// PciCfg is set before the PPI is installed, so code that reacts to the installation already finds
// the member filled.
extern "C" EFI_STATUS EFIAPI PciCfgPreMemoryHook(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  ((EFI_PEI_SERVICES *)*PeiServices)->PciCfg = (EFI_PEI_PCI_CFG2_PPI *)&gPciCfg2Ppi;
  return (*PeiServices)->InstallPpi(PeiServices, &kPciCfg2Descriptor);
}

// Points PciCfg at the record of the image that runs after the move to
// memory; the PPI is already installed.
extern "C" EFI_STATUS EFIAPI PciCfgPostMemoryHook(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  ((EFI_PEI_SERVICES *)*PeiServices)->PciCfg = (EFI_PEI_PCI_CFG2_PPI *)&gPciCfg2Ppi;
  return EFI_SUCCESS;
}
