// The status codes the core reports about its own fatal situations, and the
// ReportStatusCode and ResetSystem services.
#pragma once

#include "core/pei_core_private.h"
#include "status_code_values.h"

inline constexpr EFI_STATUS_CODE_TYPE PEI_ERROR_MINOR = EFI_ERROR_CODE | EFI_ERROR_MINOR;  // 0x40000002
inline constexpr EFI_STATUS_CODE_TYPE PEI_ERROR_MAJOR = EFI_ERROR_CODE | EFI_ERROR_MAJOR;  // 0x80000002

extern "C" {
[[nodiscard]] EFI_STATUS EFIAPI PeiReportStatusCode(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                                    EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                    CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data);
[[nodiscard]] EFI_STATUS EFIAPI PeiResetSystem(CONST EFI_PEI_SERVICES **PeiServices);
}

// Reports an error of the core: instance 0, no caller id, no data.
VOID PeiReportCoreError(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value);
