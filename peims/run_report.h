/* Reports where a module ran: installs Guid with a SAMPLE_RUN_REPORT from
   the pool, so it works in place as well as from memory. */
#ifndef PEIMS_RUN_REPORT_H_
#define PEIMS_RUN_REPORT_H_

#include "peim_lib.h"
#include "sample_guids.h"

EFI_STATUS ReportRun(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid, VOID *RunAddress);

#endif
