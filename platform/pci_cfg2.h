// The PCI CFG2 PPI over configuration mechanism #1, reached through the
// PciCfg member of the services table. Its port I/O goes through the CPU
// I/O PPI of the services table.
#pragma once

#include "ppi/pci_cfg2.h"

extern CONST EFI_PEI_PCI_CFG2_PPI gPciCfg2Ppi;

// CF8 value for a PI PCI address; the extended register is ignored.
constexpr UINT32 PciCfg2Cf8Address(UINT64 Address) {
  return (UINT32)(0x80000000u | ((Address >> 8) & 0xFF0000u) | ((Address & 0xFF0000u) >> 5) | (Address & 0x7FCu));
}

extern "C" {
[[nodiscard]] EFI_STATUS EFIAPI PciCfg2Read(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_PCI_CFG2_PPI *This,
                                            EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, VOID *Buffer);
[[nodiscard]] EFI_STATUS EFIAPI PciCfg2Write(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_PCI_CFG2_PPI *This,
                                             EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, VOID *Buffer);
[[nodiscard]] EFI_STATUS EFIAPI PciCfg2Modify(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_PCI_CFG2_PPI *This,
                                              EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, VOID *SetBits,
                                              VOID *ClearBits);

[[nodiscard]] EFI_STATUS EFIAPI PciCfgPreMemoryHook(EFI_PEI_FILE_HANDLE FileHandle,
                                                    CONST EFI_PEI_SERVICES **PeiServices);
[[nodiscard]] EFI_STATUS EFIAPI PciCfgPostMemoryHook(EFI_PEI_FILE_HANDLE FileHandle,
                                                     CONST EFI_PEI_SERVICES **PeiServices);
}
