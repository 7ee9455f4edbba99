// Dependency expressions: is a PEIM dispatchable now?
#pragma once

#include "core/pei_core_private.h"

// Evaluates the Length bytes of byte code at Expression. When Wait is given
// and the result is FALSE, it receives what the result depends on: a
// PEIM_WAIT_* value, or the change bucket of the one GUID the expression
// names, plus 1.
BOOLEAN PeiEvaluateDepex(CONST EFI_PEI_SERVICES **PeiServices, CONST UINT8 *Expression, UINTN Length,
                         UINT8 *Wait = nullptr);

// Whether the PEIM at PeimIndex of the volume being dispatched may start;
// when not, *Wait receives what its depex waits for (PEIM_WAIT_UNKNOWN when
// its depex could change otherwise).
BOOLEAN PeiDepexSatisfied(PEI_CORE_PRIVATE *Private, EFI_PEI_FILE_HANDLE FileHandle, UINT32 PeimIndex, UINT8 *Wait);
