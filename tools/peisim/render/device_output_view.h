// What the boot showed on the board's output devices, one line each with
// the status code that caused it, and as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/peisim/model/device_output.h"

namespace peisim {

std::string deviceOutputText(const std::vector<OutputItem> &items);

nlohmann::ordered_json deviceOutputJson(const std::vector<OutputItem> &items);

std::string describeStatusCode(const ReportedCode &code);

}  // namespace peisim
