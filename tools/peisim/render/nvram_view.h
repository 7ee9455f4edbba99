// The NVRAM view: both copies of the store, the location HOB, the search
// order and the variables as the read-only variable PPI answers them, as
// text and as JSON, and one variable with its data.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/peisim/model/nvram_state.h"

namespace peisim {

// The members of `peisim nvram --json` after the envelope.
nlohmann::ordered_json nvramJson(const NvramState &state);
std::string nvramText(const std::string &input, const NvramState &state);

// One variable of --get: its members with its data, or a line and a hex dump.
nlohmann::ordered_json nvramVariableJson(const NvramVariable &variable);
std::string nvramVariableText(const NvramVariable &variable);

}  // namespace peisim
