#include "platform/pci_config.h"

#include "platform/primitives.h"

namespace {

// The volatile access keeps the compiler from dropping or merging it, since a device register may
// change between reads.
template <typename T>
T LoadWindow(UINT32 Address) {
  return *(volatile T *)(UINTN)Address;
}

// A write to the window is read back, so the caller sees what the device kept.
template <typename T>
T StoreWindow(UINT32 Address, T Value) {
  *(volatile T *)(UINTN)Address = Value;
  return *(volatile T *)(UINTN)Address;
}

// Must come right before the data port access, which goes to whatever dword was selected last.
VOID SelectRegister(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register) {
  PortOut32(PCI_CONFIG_ADDRESS_PORT, PciCf8Address(Bus, Device, Function, Register));
}

}  // namespace

UINT8 PciConfigRead8(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register) {
  if (Register >= 0x100) return LoadWindow<UINT8>(PciExpressAddress(Bus, Device, Function, Register));
  SelectRegister(Bus, Device, Function, Register);
  // For 0:1F.0 register 0xA6 the select writes 0x8000F8A4 and the byte is read at port 0xCFE.
  return PortIn8((UINT16)(PCI_CONFIG_DATA_PORT | (Register & 3)));
}

UINT16 PciConfigRead16(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register) {
  if (Register >= 0x100) return LoadWindow<UINT16>(PciExpressAddress(Bus, Device, Function, Register));
  SelectRegister(Bus, Device, Function, Register);
  // Bit 0 of Register is dropped on the port path, so 0x83 reads the word at 0x82. The window path
  // uses Register unchanged.
  return PortIn16((UINT16)(PCI_CONFIG_DATA_PORT | (Register & 2)));
}

UINT32 PciConfigRead32(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register) {
  if (Register >= 0x100) return LoadWindow<UINT32>(PciExpressAddress(Bus, Device, Function, Register));
  SelectRegister(Bus, Device, Function, Register);
  return PortIn32(PCI_CONFIG_DATA_PORT);
}

UINT8 PciConfigWrite8(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register, UINT8 Value) {
  if (Register >= 0x100) return StoreWindow<UINT8>(PciExpressAddress(Bus, Device, Function, Register), Value);
  SelectRegister(Bus, Device, Function, Register);
  return PortOut8((UINT16)(PCI_CONFIG_DATA_PORT | (Register & 3)), Value);
}

UINT16 PciConfigWrite16(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register, UINT16 Value) {
  if (Register >= 0x100) return StoreWindow<UINT16>(PciExpressAddress(Bus, Device, Function, Register), Value);
  SelectRegister(Bus, Device, Function, Register);
  return PortOut16((UINT16)(PCI_CONFIG_DATA_PORT | (Register & 2)), Value);
}

UINT32 PciConfigWrite32(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register, UINT32 Value) {
  // Register 0x100 of 0:1F.0 lies at 0xF80F8100 in the window.
  if (Register >= 0x100) return StoreWindow<UINT32>(PciExpressAddress(Bus, Device, Function, Register), Value);
  SelectRegister(Bus, Device, Function, Register);
  return PortOut32(PCI_CONFIG_DATA_PORT, Value);
}

EFI_STATUS PciCfgModify(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address,
                        UINT32 SetBits, UINT32 ClearBits) {
  EFI_PEI_PCI_CFG2_PPI *PciCfg = (*PeiServices)->PciCfg;
  if (PciCfg == nullptr) return EFI_NOT_AVAILABLE_YET;
  // Masks of every width the PPI may read, whatever Width is.
  UINT64 Set = SetBits;
  UINT64 Clear = ClearBits;
  // The masks are zero-extended, so a 64-bit modify writes the upper dword back as it was read.
  return PciCfg->Modify(PeiServices, PciCfg, Width, Address, &Set, &Clear);
}
