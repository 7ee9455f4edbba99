// Why a boot did not end as firmware may end: what happened, where and
// which PEIM was running, as the text block a boot shows and as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/peisim/model/fault_report.h"

namespace peisim {

std::string faultText(const FaultReport &fault);

nlohmann::ordered_json faultJson(const FaultReport &fault);

nlohmann::ordered_json locationJson(const CodeLocation &location);

}  // namespace peisim
