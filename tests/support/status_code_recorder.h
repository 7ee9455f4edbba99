// A status code PPI test double that records every report it receives.
#pragma once

#include <vector>

#include "pei_services.h"
#include "ppi/progress_code.h"

namespace test {

struct ReportedCode {
  EFI_STATUS_CODE_TYPE type;
  EFI_STATUS_CODE_VALUE value;
  bool operator==(const ReportedCode &) const = default;
};

class StatusCodeRecorder {
 public:
  StatusCodeRecorder();
  ~StatusCodeRecorder();

  // A one-entry descriptor list, e.g. for the board's SEC to hand over.
  const EFI_PEI_PPI_DESCRIPTOR *descriptor() const { return &descriptor_; }
  const std::vector<ReportedCode> &codes() const { return codes_; }

 private:
  static EFI_STATUS EFIAPI report(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                  EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId,
                                  CONST EFI_STATUS_CODE_DATA *Data);

  EFI_GUID guid_ = EFI_PEI_PROGRESS_CODE_PPI_GUID;
  EFI_PEI_PROGRESS_CODE_PPI ppi_{report};
  EFI_PEI_PPI_DESCRIPTOR descriptor_;
  std::vector<ReportedCode> codes_;
};

}  // namespace test
