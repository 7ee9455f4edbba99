// Dependency expressions: is a PEIM dispatchable now?
#pragma once

#include "core/pei_core_private.h"

// Evaluates the Length bytes of byte code at Expression.
BOOLEAN PeiEvaluateDepex(CONST EFI_PEI_SERVICES **PeiServices, CONST UINT8 *Expression, UINTN Length);
BOOLEAN PeiDepexSatisfied(PEI_CORE_PRIVATE *Private, EFI_PEI_FILE_HANDLE FileHandle, UINT32 PeimIndex);
