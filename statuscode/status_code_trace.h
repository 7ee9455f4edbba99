// A trace point at the entry and exit of the status code router. On the
// host the emulated board listens, so a boot shows which report caused each
// POST code; on the board itself the calls do nothing.
#pragma once

#include "pei_services.h"

struct STATUS_CODE_TRACE {
  VOID (*Begin)(VOID *Context, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance);
  VOID (*End)(VOID *Context);
  VOID *Context;
};

// Installed by the host board; NULL when nobody listens.
extern "C" CONST STATUS_CODE_TRACE *gStatusCodeTrace;

VOID StatusCodeTraceBegin(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance);
VOID StatusCodeTraceEnd(VOID);
