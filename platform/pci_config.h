// Direct PCI configuration access for the platform code, and the read-modify-
// write helper over the PCI CFG2 PPI of the services table.
#pragma once

#include "board_layout.h"
#include "ppi/pci_cfg2.h"

// Configuration mechanism #1 and the enhanced configuration window of bus 0.
// The board's chipset decodes the window where board_layout.h says; a
// machine whose host bridge places it elsewhere builds the firmware with its
// own place.
#ifndef PEI_PCI_EXPRESS_BASE
#define PEI_PCI_EXPRESS_BASE BOARD_PCI_EXPRESS_BASE
#endif
inline constexpr UINT16 PCI_CONFIG_ADDRESS_PORT = 0xCF8;
inline constexpr UINT16 PCI_CONFIG_DATA_PORT = 0xCFC;
inline constexpr UINT32 PCI_EXPRESS_BASE_ADDRESS = PEI_PCI_EXPRESS_BASE;

// The PCH LPC bridge, 0:1F.0.
inline constexpr UINT8 PCI_LPC_BUS = 0;
inline constexpr UINT8 PCI_LPC_DEVICE = 0x1F;
inline constexpr UINT8 PCI_LPC_FUNCTION = 0;
// Its register that holds the RTC power-failure status: the clock's well
// lost power, and with it the CMOS contents.
inline constexpr UINT16 LPC_RTC_STATUS_REGISTER = 0xA4;
// Both status bits of the register's low byte are cleared by writing one
// (GEN_PMCON_3): the RTC power failure, and the power failure of the
// suspend well, which is someone else's to clear.
inline constexpr UINT8 LPC_RTC_POWER_FAILED = 0x04;
inline constexpr UINT8 LPC_POWER_FAILED = 0x02;

// CF8 value for a register below 0x100.
constexpr UINT32 PciCf8Address(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register) {
  return 0x80000000u | (UINT32)Bus << 16 | (UINT32)Device << 11 | (UINT32)Function << 8 | (Register & 0xFCu);
}

// Address of a register in the enhanced configuration window.
constexpr UINT32 PciExpressAddress(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register) {
  return PCI_EXPRESS_BASE_ADDRESS + ((UINT32)Bus << 20) + ((UINT32)Device << 15) + ((UINT32)Function << 12) + Register;
}

// Registers below 0x100 go through ports 0xCF8/0xCFC, the others through the
// memory window. Writes return the value written (the value read back for
// the window).
UINT8 PciConfigRead8(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register);
UINT16 PciConfigRead16(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register);
UINT32 PciConfigRead32(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register);
UINT8 PciConfigWrite8(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register, UINT8 Value);
UINT16 PciConfigWrite16(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register, UINT16 Value);
UINT32 PciConfigWrite32(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register, UINT32 Value);

// (old & ~ClearBits) | SetBits through the PciCfg member of the services
// table; EFI_NOT_AVAILABLE_YET while that member is NULL.
[[nodiscard]] EFI_STATUS PciCfgModify(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_PCI_CFG_PPI_WIDTH Width,
                                      UINT64 Address, UINT32 SetBits, UINT32 ClearBits);
