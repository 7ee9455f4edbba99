// The PEI services pointer lives in the 32-bit word just below the interrupt
// descriptor table, so routines without a services argument can find it.
#pragma once

#include "pei_services.h"

CONST EFI_PEI_SERVICES **ReadServicesPointer(VOID);
VOID WriteServicesPointer(CONST EFI_PEI_SERVICES **PeiServices);
