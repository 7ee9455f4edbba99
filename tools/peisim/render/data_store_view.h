// What the data store did in a boot, as the boot summary's lines and as
// JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/peisim/model/data_store_summary.h"

namespace peisim {

nlohmann::ordered_json dataStoreJson(const DataStoreSummary &summary);

// "Data store:" and the summary's lines, indented.
std::string dataStoreText(const DataStoreSummary &summary);

std::string dataStoreLines(const DataStoreSummary &summary);

}  // namespace peisim
