/*
 * Forwards the begin and end of a status code to an optional hook table; while gStatusCodeTrace is
 * null, both calls do nothing.
 */
#include "statuscode/status_code_trace.h"

extern "C" {
CONST STATUS_CODE_TRACE *gStatusCodeTrace = nullptr;
}

VOID StatusCodeTraceBegin(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance) {
  if (gStatusCodeTrace != nullptr) gStatusCodeTrace->Begin(gStatusCodeTrace->Context, Type, Value, Instance);
}

VOID StatusCodeTraceEnd(VOID) {
  if (gStatusCodeTrace != nullptr) gStatusCodeTrace->End(gStatusCodeTrace->Context);
}
