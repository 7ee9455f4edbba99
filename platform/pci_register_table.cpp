#include "platform/pci_register_table.h"

#include "platform/pci_config.h"

namespace {

constexpr EFI_GUID kPciRegisterTableGuid = PCI_REGISTER_TABLE_PPI_GUID;

constinit CONST EFI_PEI_PPI_DESCRIPTOR kPciRegisterTableDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&kPciRegisterTableGuid,
    (VOID *)&gPciRegisterTablePpi,
};

}  // namespace

constinit CONST PCI_REGISTER_TABLE_PPI gPciRegisterTablePpi = {ApplyByteTable, ApplyTable};

extern "C" EFI_STATUS EFIAPI ApplyByteTable(CONST EFI_PEI_SERVICES **PeiServices, CONST PCI_REGISTER_TABLE_PPI *,
                                            VOID *, UINT64 BaseAddress, CONST PCI_BYTE_TABLE_ENTRY *Table,
                                            UINT16 Count) {
  if (Count == 0 || Table == nullptr) return EFI_SUCCESS;
  // Unlike ApplyTable, a failed entry does not stop the byte table.
  for (UINT16 Index = 0; Index < Count; Index++) {
    (VOID) PciCfgModify(PeiServices, EfiPeiPciCfgWidthUint8, BaseAddress + Table[Index].Register, Table[Index].OrMask,
                        (UINT8)~Table[Index].AndMask);
  }
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI ApplyTable(CONST EFI_PEI_SERVICES **PeiServices, CONST PCI_REGISTER_TABLE_PPI *, VOID *,
                                        UINT64 BaseAddress, CONST PCI_TABLE_ENTRY *Table, UINT16 Count,
                                        EFI_PEI_PCI_CFG_PPI_WIDTH Width) {
  if (Count == 0 || Table == nullptr) return EFI_SUCCESS;
  for (UINT16 Index = 0; Index < Count; Index++) {
    // ClearMask is passed on without inversion, unlike AndMask in the byte tables. One Width
    // serves the whole table, so each register must be aligned for it.
    if (EFI_ERROR(PciCfgModify(PeiServices, Width, BaseAddress + Table[Index].Register, Table[Index].SetMask,
                               Table[Index].ClearMask))) {
      break;
    }
  }
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI PciRegisterTableInstallHook(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **PeiServices) {
  return (*PeiServices)->InstallPpi(PeiServices, &kPciRegisterTableDescriptor);
}
