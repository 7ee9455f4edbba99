// The status codes the core reports about its own fatal situations, and the
// ReportStatusCode and ResetSystem services.
#pragma once

#include "core/pei_core_private.h"

inline constexpr EFI_STATUS_CODE_TYPE PEI_ERROR_MINOR = EFI_ERROR_CODE | EFI_ERROR_MINOR;  // 0x40000002
inline constexpr EFI_STATUS_CODE_TYPE PEI_ERROR_MAJOR = EFI_ERROR_CODE | EFI_ERROR_MAJOR;  // 0x80000002

inline constexpr EFI_STATUS_CODE_VALUE PEI_STATUS_RESET_NOT_AVAILABLE = 0x030F8001;
inline constexpr EFI_STATUS_CODE_VALUE PEI_STATUS_MEMORY_NOT_INSTALLED = 0x030F8002;
inline constexpr EFI_STATUS_CODE_VALUE PEI_STATUS_MEMORY_INSTALLED_TWICE = 0x030F8003;
// The switch to permanent memory found no pool for the interrupt table or
// the record's copy there.
inline constexpr EFI_STATUS_CODE_VALUE PEI_STATUS_SWITCH_FAILED = 0x030F8004;
inline constexpr EFI_STATUS_CODE_VALUE PEI_STATUS_DXEIPL_NOT_FOUND = 0x03028000;

extern "C" {
[[nodiscard]] EFI_STATUS EFIAPI PeiReportStatusCode(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                                    EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                    CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data);
[[nodiscard]] EFI_STATUS EFIAPI PeiResetSystem(CONST EFI_PEI_SERVICES **PeiServices);
}

// Reports an error of the core: instance 0, no caller id, no data.
VOID PeiReportCoreError(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value);
