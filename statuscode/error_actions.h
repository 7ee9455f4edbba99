// Error actions: a routine chosen by the value of an error code.
#pragma once

#include "pei_services.h"

typedef EFI_STATUS (*STATUS_CODE_ERROR_ACTION)(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_VALUE Value);

struct STATUS_CODE_ERROR_ACTION_ROW {
  EFI_STATUS_CODE_VALUE Value;  // 0 ends the table
  STATUS_CODE_ERROR_ACTION Action;
};
extern CONST STATUS_CODE_ERROR_ACTION_ROW StatusCodeErrorActions[];

// Runs the routine of the first row whose value is Value.
[[nodiscard]] EFI_STATUS RunErrorActions(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                         EFI_STATUS_CODE_VALUE Value);

// The same over another table, for boards that ship actions.
[[nodiscard]] EFI_STATUS RunErrorActionTable(CONST STATUS_CODE_ERROR_ACTION_ROW *Table,
                                             CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_VALUE Value);
