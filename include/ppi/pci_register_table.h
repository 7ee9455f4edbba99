/* PCI_REGISTER_TABLE_PPI: applies tables of read-modify-write entries to one
   PCI function, for modules outside this firmware. */
#ifndef PPI_PCI_REGISTER_TABLE_H_
#define PPI_PCI_REGISTER_TABLE_H_

#include "pci_cfg2.h"

#define PCI_REGISTER_TABLE_PPI_GUID \
  EFI_GUID_INIT(0x97F91E78, 0xEA12, 0x4EA6, 0xB7, 0xB3, 0x7B, 0x06, 0x78, 0xC2, 0x86, 0x73)

/* Register becomes (old & AndMask) | OrMask. */
#pragma pack(push, 1)
typedef struct {
  UINT8 Register;
  UINT8 AndMask; /* bits to keep */
  UINT8 OrMask;  /* bits to set */
} PCI_BYTE_TABLE_ENTRY;
#pragma pack(pop)
EFI_STATIC_ASSERT(sizeof(PCI_BYTE_TABLE_ENTRY) == 3, "byte table entries have no gaps");

/* Register becomes (old & ~ClearMask) | SetMask. */
typedef struct {
  UINT8 Register;
  UINT32 ClearMask; /* bits to clear */
  UINT32 SetMask;   /* bits to set */
} PCI_TABLE_ENTRY;
EFI_STATIC_ASSERT(sizeof(PCI_TABLE_ENTRY) == 12 && offsetof(PCI_TABLE_ENTRY, ClearMask) == 4,
                  "table entry fields are naturally aligned");

typedef struct _PCI_REGISTER_TABLE_PPI PCI_REGISTER_TABLE_PPI;

typedef EFI_STATUS(EFIAPI *PCI_APPLY_BYTE_TABLE)(CONST EFI_PEI_SERVICES **PeiServices,
                                                 CONST PCI_REGISTER_TABLE_PPI *This, VOID *Reserved, UINT64 BaseAddress,
                                                 CONST PCI_BYTE_TABLE_ENTRY *Table, UINT16 Count);
typedef EFI_STATUS(EFIAPI *PCI_APPLY_TABLE)(CONST EFI_PEI_SERVICES **PeiServices, CONST PCI_REGISTER_TABLE_PPI *This,
                                            VOID *Reserved, UINT64 BaseAddress, CONST PCI_TABLE_ENTRY *Table,
                                            UINT16 Count, EFI_PEI_PCI_CFG_PPI_WIDTH Width);

struct _PCI_REGISTER_TABLE_PPI {
  PCI_APPLY_BYTE_TABLE ApplyByteTable;
  PCI_APPLY_TABLE ApplyTable;
};

#endif
