// The status codes a boot reported, in order, each with the name and the
// meaning the project gives it (the names of include/status_code_values.h),
// its type split into the code type and the severity, and, for the codes a
// healthy boot reports by design, when they are expected: an error on a
// fresh CMOS chip is no fault of the board.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"

namespace peisim {

struct KnownStatusCode {
  const char *name;      // "CMOS_DEFAULTS_LOADED"
  const char *meaning;   // one short phrase
  const char *expected;  // when a healthy boot reports it, or nullptr
};

// The project's name for the code of this type and value.
std::optional<KnownStatusCode> knownStatusCode(uint32_t type, uint32_t value);

// The code type and the severity: "error | minor", "progress", "debug".
std::string statusCodeTypeText(uint32_t type);
// "progress", "error", "debug", or "code" for another type.
const char *codeTypeName(uint32_t type);

struct ReportedStatusCode {
  uint32_t type = 0;
  uint32_t value = 0;
  uint32_t instance = 0;
  size_t event = 0;  // index in the boot's board events
  std::optional<KnownStatusCode> known;
};

std::vector<ReportedStatusCode> reportedStatusCodes(const std::vector<board::BoardEvent> &events);

// "error code 0x92009802 CMOS_DEFAULTS_LOADED (error | minor)", and with
// meaning also ": defaults loaded ... (expected on a first boot ...)".
std::string statusCodeLabel(uint32_t type, uint32_t value, bool meaning = false);

}  // namespace peisim
