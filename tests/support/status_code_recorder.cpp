#include "tests/support/status_code_recorder.h"

#include <cstdlib>

namespace test {

namespace {
// The PPI has no instance pointer in its calls; one recorder lives at a time.
StatusCodeRecorder *gRecorder = nullptr;
}  // namespace

StatusCodeRecorder::StatusCodeRecorder()
    : descriptor_{EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &guid_, &ppi_} {
  if (gRecorder != nullptr) std::abort();
  gRecorder = this;
}

StatusCodeRecorder::~StatusCodeRecorder() { gRecorder = nullptr; }

EFI_STATUS EFIAPI StatusCodeRecorder::report(CONST EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE Type,
                                             EFI_STATUS_CODE_VALUE Value, UINT32, CONST EFI_GUID *,
                                             CONST EFI_STATUS_CODE_DATA *) {
  gRecorder->codes_.push_back({Type, Value});
  return EFI_SUCCESS;
}

}  // namespace test
