#include "statuscode/error_actions.h"

// This board ships no actions: error codes are shown, and the boot goes on.
constinit CONST STATUS_CODE_ERROR_ACTION_ROW StatusCodeErrorActions[] = {
    {0, nullptr},
};

EFI_STATUS RunErrorActionTable(CONST STATUS_CODE_ERROR_ACTION_ROW *Table, CONST EFI_PEI_SERVICES **PeiServices,
                               EFI_STATUS_CODE_VALUE Value) {
  for (; Table->Value != 0; Table++) {
    if (Table->Value == Value && Table->Action != nullptr) return Table->Action(PeiServices, Value);
  }
  return EFI_SUCCESS;
}

EFI_STATUS RunErrorActions(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE Value) {
  return RunErrorActionTable(StatusCodeErrorActions, PeiServices, Value);
}
