// POST codes on port 0x80: the tables that turn progress and error codes
// into one byte, and the routines that write it.
#pragma once

#include "pei_services.h"

struct POST_CODE_ROW {
  EFI_STATUS_CODE_VALUE Value;  // 0 ends the table
  UINT8 PostCode;
};

inline constexpr UINTN PROGRESS_POST_CODE_ROWS = 28;
inline constexpr UINTN ERROR_POST_CODE_ROWS = 26;
// Both tables carry their end row behind the counted rows.
extern CONST POST_CODE_ROW ProgressPostCodeTable[PROGRESS_POST_CODE_ROWS + 1];
extern CONST POST_CODE_ROW ErrorPostCodeTable[ERROR_POST_CODE_ROWS + 1];

// Routine of StatusCodeSimpleRoutines: the POST code of a progress or error
// code goes to every routine of StatusCodeCheckpointRoutines.
[[nodiscard]] EFI_STATUS ReportCheckpoint(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                          EFI_STATUS_CODE_VALUE Value);

// Routine of StatusCodeCheckpointRoutines.
[[nodiscard]] EFI_STATUS WritePostCode(CONST EFI_PEI_SERVICES **PeiServices, UINT8 PostCode);
