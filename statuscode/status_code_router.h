// The status code PPI: every status code of the phase ends here and goes,
// in a fixed order, to the build-time routine lists and the error actions.
#pragma once

#include "ppi/progress_code.h"

typedef EFI_STATUS (*STATUS_CODE_INIT_ROUTINE)(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);
typedef EFI_STATUS (*STATUS_CODE_SIMPLE_ROUTINE)(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                                 EFI_STATUS_CODE_VALUE Value);
typedef EFI_STATUS (*STATUS_CODE_STRING_ROUTINE)(CONST EFI_PEI_SERVICES **PeiServices, CONST CHAR8 *Text);
typedef EFI_STATUS (*STATUS_CODE_MISC_ROUTINE)(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                               EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId,
                                               CONST EFI_STATUS_CODE_DATA *Data);
typedef EFI_STATUS (*STATUS_CODE_CHECKPOINT_ROUTINE)(CONST EFI_PEI_SERVICES **PeiServices, UINT8 PostCode);

// NULL-terminated lists, in the order their routines run.
extern CONST STATUS_CODE_INIT_ROUTINE StatusCodeInitRoutines[];
extern CONST STATUS_CODE_SIMPLE_ROUTINE StatusCodeSimpleRoutines[];
extern CONST STATUS_CODE_STRING_ROUTINE StatusCodeStringRoutines[];
extern CONST STATUS_CODE_MISC_ROUTINE StatusCodeMiscRoutines[];
extern CONST STATUS_CODE_CHECKPOINT_ROUTINE StatusCodeCheckpointRoutines[];

extern CONST EFI_PEI_PROGRESS_CODE_PPI gStatusCodePpi;
extern CONST EFI_PEI_PPI_DESCRIPTOR gStatusCodePpiDescriptor;

extern "C" {
// The PPI member. Returns EFI_SUCCESS in every case.
[[nodiscard]] EFI_STATUS EFIAPI ReportStatusCode(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                                 EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId,
                                                 CONST EFI_STATUS_CODE_DATA *Data);

// Hook of list A: readies the outputs, then installs the PPI.
[[nodiscard]] EFI_STATUS EFIAPI StatusCodeInitHook(EFI_PEI_FILE_HANDLE FileHandle,
                                                   CONST EFI_PEI_SERVICES **PeiServices);
}
