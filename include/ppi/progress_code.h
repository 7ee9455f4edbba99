/* The status code PPI behind the ReportStatusCode service. */
#ifndef PPI_PROGRESS_CODE_H_
#define PPI_PROGRESS_CODE_H_

#include "../pei_services.h"

#define EFI_PEI_PROGRESS_CODE_PPI_GUID \
  EFI_GUID_INIT(0x229832D3, 0x7A30, 0x4B36, 0xB8, 0x27, 0xF4, 0x0C, 0xB7, 0xD4, 0x54, 0x36)

typedef struct {
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
} EFI_PEI_PROGRESS_CODE_PPI;

#endif
