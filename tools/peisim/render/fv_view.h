// The fv view: the volumes of a flash image with the space each uses, their
// files and the files' sections (nested volumes in blocks of their own), and
// the layout tables, as text and as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/peisim/model/flash_volumes.h"

namespace peisim {

// The members of `peisim fv --json` after the envelope.
nlohmann::ordered_json fvJson(const FlashVolumes &flash);
std::string fvText(const std::string &input, const FlashVolumes &flash);

}  // namespace peisim
