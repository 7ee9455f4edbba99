// The boot's timeline as JSON: the items the report page draws.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/peisim/model/boot_timeline.h"

namespace peisim {

nlohmann::ordered_json timelineJson(const BootTimeline &timeline);

}  // namespace peisim
