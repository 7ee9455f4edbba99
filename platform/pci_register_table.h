// The firmware's PCI_REGISTER_TABLE_PPI and the hook that installs it.
#pragma once

#include "ppi/pci_register_table.h"

extern CONST PCI_REGISTER_TABLE_PPI gPciRegisterTablePpi;

extern "C" {
// Every entry is applied, whatever the one before returned; EFI_SUCCESS.
[[nodiscard]] EFI_STATUS EFIAPI ApplyByteTable(CONST EFI_PEI_SERVICES **PeiServices, CONST PCI_REGISTER_TABLE_PPI *This,
                                               VOID *Reserved, UINT64 BaseAddress, CONST PCI_BYTE_TABLE_ENTRY *Table,
                                               UINT16 Count);
// Stops after the first entry that fails; EFI_SUCCESS.
[[nodiscard]] EFI_STATUS EFIAPI ApplyTable(CONST EFI_PEI_SERVICES **PeiServices, CONST PCI_REGISTER_TABLE_PPI *This,
                                           VOID *Reserved, UINT64 BaseAddress, CONST PCI_TABLE_ENTRY *Table,
                                           UINT16 Count, EFI_PEI_PCI_CFG_PPI_WIDTH Width);

[[nodiscard]] EFI_STATUS EFIAPI PciRegisterTableInstallHook(EFI_PEI_FILE_HANDLE FileHandle,
                                                            CONST EFI_PEI_SERVICES **PeiServices);
}
