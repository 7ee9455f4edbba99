// What the boot showed on the board's output devices, one line each with
// the status code that caused it, and as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/peisim/model/device_output.h"
#include "tools/peisim/model/record.h"
#include "tools/peisim/model/status_codes.h"
#include "tools/peisim/render/record_view.h"

namespace peisim {

std::string deviceOutputText(const std::vector<OutputItem> &items);

nlohmann::ordered_json deviceOutputJson(const std::vector<OutputItem> &items);

std::string describeStatusCode(const ReportedCode &code);

// A status code as JSON: its type with the type's name, its value, and the
// project's name, meaning and expectation for it where there is one.
nlohmann::ordered_json statusCodeJson(uint32_t type, uint32_t value, uint32_t instance);

// Every status code the boot reported: type, value, name and meaning, as
// records (statusCodeColumns for a table) and their text and JSON.
std::vector<Record> statusCodeRecords(const std::vector<ReportedStatusCode> &codes);
const std::vector<RecordColumn> &statusCodeColumns();
std::string statusCodesText(const std::vector<ReportedStatusCode> &codes);
nlohmann::ordered_json statusCodesJson(const std::vector<ReportedStatusCode> &codes);

}  // namespace peisim
