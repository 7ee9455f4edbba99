// Dependency expressions: is a PEIM dispatchable now?
#pragma once

#include "core/pei_core_private.h"

// What a false expression waits for: a change of any of the GUIDs it names,
// which the dispatcher cannot follow (PeiDepexWaitsForAny); the GUIDs of
// one key, when it names one GUID (PeiDepexWaitsForKey); or nothing, as it
// names none and stays false (PeiDepexWaitsForNothing).
enum PEI_DEPEX_WAIT_KIND : UINT8 { PeiDepexWaitsForAny, PeiDepexWaitsForKey, PeiDepexWaitsForNothing };

struct PEI_DEPEX_WAIT {
  UINT8 Kind;
  UINT8 Key;  // for PeiDepexWaitsForKey
};

// Evaluates the Length bytes of byte code at Expression. When Wait is given
// and the result is FALSE, it receives what the result depends on.
BOOLEAN PeiEvaluateDepex(CONST EFI_PEI_SERVICES **PeiServices, CONST UINT8 *Expression, UINTN Length,
                         PEI_DEPEX_WAIT *Wait = nullptr);

// Whether the PEIM at PeimIndex of the volume being dispatched may start;
// when not, *Wait receives what its depex waits for (PeiDepexWaitsForAny
// also when the depex could give way to another one).
BOOLEAN PeiDepexSatisfied(PEI_CORE_PRIVATE *Private, EFI_PEI_FILE_HANDLE FileHandle, UINT32 PeimIndex,
                          PEI_DEPEX_WAIT *Wait);
