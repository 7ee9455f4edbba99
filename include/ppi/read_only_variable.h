/* The older read-only variable interface, which takes the services pointer
   in place of This. */
#ifndef PPI_READ_ONLY_VARIABLE_H_
#define PPI_READ_ONLY_VARIABLE_H_

#include "../pei_services.h"

/* PeiGetNextVariableName walks the variables one name at a time, and the name and GUID it yields
   can be handed to PeiGetVariable to fetch the data. */
#define EFI_PEI_READ_ONLY_VARIABLE_PPI_GUID \
  EFI_GUID_INIT(0x3CDC90C6, 0x13FB, 0x4A75, 0x9E, 0x79, 0x59, 0xE9, 0xDD, 0x78, 0xB9, 0xFA)

/* DataSize is the buffer's size on entry and the data's size on return. */
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_VARIABLE)(CONST EFI_PEI_SERVICES **PeiServices, CONST CHAR16 *VariableName,
                                                 CONST EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize,
                                                 VOID *Data);
/* VariableName and VendorGuid are both input and output, so keep them unchanged between calls. */
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_NEXT_VARIABLE_NAME)(CONST EFI_PEI_SERVICES **PeiServices,
                                                           UINTN *VariableNameSize, CHAR16 *VariableName,
                                                           EFI_GUID *VendorGuid);

typedef struct {
  EFI_PEI_GET_VARIABLE PeiGetVariable;
  EFI_PEI_GET_NEXT_VARIABLE_NAME PeiGetNextVariableName;
} EFI_PEI_READ_ONLY_VARIABLE_PPI;

#endif
