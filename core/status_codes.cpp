#include "core/status_codes.h"

#include "core/ppi_database.h"
#include "ppi/progress_code.h"
#include "ppi/reset.h"

namespace {
constexpr EFI_GUID kProgressCodePpiGuid = EFI_PEI_PROGRESS_CODE_PPI_GUID;
constexpr EFI_GUID kResetPpiGuid = EFI_PEI_RESET_PPI_GUID;
}  // namespace

extern "C" EFI_STATUS EFIAPI PeiReportStatusCode(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                                 EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId,
                                                 CONST EFI_STATUS_CODE_DATA *Data) {
  CONST EFI_PEI_PROGRESS_CODE_PPI *Ppi =
      (CONST EFI_PEI_PROGRESS_CODE_PPI *)PeiLocateFirstPpi(PeiServices, &kProgressCodePpiGuid);
  if (Ppi == nullptr) return EFI_NOT_AVAILABLE_YET;
  return Ppi->ReportStatusCode(PeiServices, Type, Value, Instance, CallerId, Data);
}

extern "C" EFI_STATUS EFIAPI PeiResetSystem(CONST EFI_PEI_SERVICES **PeiServices) {
  CONST EFI_PEI_RESET_PPI *Ppi = (CONST EFI_PEI_RESET_PPI *)PeiLocateFirstPpi(PeiServices, &kResetPpiGuid);
  if (Ppi == nullptr) {
    PeiReportCoreError(PeiServices, PEI_ERROR_MINOR, PEI_CORE_EC_RESET_NOT_AVAILABLE);
    return EFI_NOT_AVAILABLE_YET;
  }
  return Ppi->ResetSystem(PeiServices);
}

// Calls through the services table, so PeiServices must already point to a filled one.
VOID PeiReportCoreError(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  (*PeiServices)->ReportStatusCode(PeiServices, Type, Value, 0, nullptr, nullptr);
}
