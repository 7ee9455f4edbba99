/* Read access to UEFI variables during PEI. */
#ifndef PPI_READ_ONLY_VARIABLE2_H_
#define PPI_READ_ONLY_VARIABLE2_H_

#include "../pei_services.h"

#define EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID \
  EFI_GUID_INIT(0x2AB86EF5, 0xECB5, 0x4134, 0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4)

typedef struct _EFI_PEI_READ_ONLY_VARIABLE2_PPI EFI_PEI_READ_ONLY_VARIABLE2_PPI;

/* Attributes is optional. With *DataSize too small the needed size is written
   back and EFI_BUFFER_TOO_SMALL returned. */
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_VARIABLE2)(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This,
                                                  CONST CHAR16 *VariableName, CONST EFI_GUID *VariableGuid,
                                                  UINT32 *Attributes, UINTN *DataSize, VOID *Data);

/* An empty name starts the enumeration; the name and GUID returned last
   continue it. */
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_NEXT_VARIABLE_NAME2)(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This,
                                                            UINTN *VariableNameSize, CHAR16 *VariableName,
                                                            EFI_GUID *VariableGuid);

struct _EFI_PEI_READ_ONLY_VARIABLE2_PPI {
  EFI_PEI_GET_VARIABLE2 GetVariable;
  EFI_PEI_GET_NEXT_VARIABLE_NAME2 NextVariableName;
};

#endif
