/* PCI configuration access for modules. */
#ifndef PPI_PCI_CFG2_H_
#define PPI_PCI_CFG2_H_

#include "../pei_services.h"

/* Read, Write and Modify each act on one register of one function, named by a packed 64-bit
   address, with the width code giving the operand size. */
#define EFI_PEI_PCI_CFG2_PPI_GUID \
  EFI_GUID_INIT(0x057A449A, 0x1FDC, 0x4C06, 0xBF, 0xC9, 0xF5, 0x3F, 0x6A, 0x99, 0xBB, 0x92)

/* The size in bytes is 1 << code, so code 2 is 4 bytes. */
typedef UINT32 EFI_PEI_PCI_CFG_PPI_WIDTH;
#define EfiPeiPciCfgWidthUint8 0u
#define EfiPeiPciCfgWidthUint16 1u
#define EfiPeiPciCfgWidthUint32 2u
#define EfiPeiPciCfgWidthUint64 3u

/* 64-bit PCI address: register, function, device, bus, extended register. */
#define EFI_PEI_PCI_CFG_ADDRESS(bus, dev, func, reg) \
  (((UINT64)(bus) << 24) | ((UINT64)(dev) << 16) | ((UINT64)(func) << 8) | (UINT64)(reg))

typedef EFI_STATUS(EFIAPI *EFI_PEI_PCI_CFG2_PPI_IO)(CONST EFI_PEI_SERVICES **PeiServices,
                                                    CONST EFI_PEI_PCI_CFG2_PPI *This, EFI_PEI_PCI_CFG_PPI_WIDTH Width,
                                                    UINT64 Address, VOID *Buffer);
/* SetBits and ClearBits point to operands of the given width. Clearing comes first: old 0xF0,
   clear 0x30, set 0x01 gives 0xC1. */
typedef EFI_STATUS(EFIAPI *EFI_PEI_PCI_CFG2_PPI_RW)(CONST EFI_PEI_SERVICES **PeiServices,
                                                    CONST EFI_PEI_PCI_CFG2_PPI *This, EFI_PEI_PCI_CFG_PPI_WIDTH Width,
                                                    UINT64 Address, VOID *SetBits, VOID *ClearBits);

struct _EFI_PEI_PCI_CFG2_PPI {
  EFI_PEI_PCI_CFG2_PPI_IO Read;
  EFI_PEI_PCI_CFG2_PPI_IO Write;
  EFI_PEI_PCI_CFG2_PPI_RW Modify;
  UINT16 Segment;
};
/* Padding after the 16-bit Segment rounds the size up to four pointers. */
EFI_STATIC_ASSERT(sizeof(EFI_PEI_PCI_CFG2_PPI) == 4 * sizeof(VOID *), "three members and the segment number");

#endif
