// The cmos view: each boot's clock, the CMOS manager's status, checksum and
// address and the bytes the boot changed with the tokens in them, then the
// chip's 256 bytes and every token with its value, as text and as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/peisim/model/cmos_state.h"

namespace peisim {

// One boot's members of `peisim cmos --json`.
nlohmann::ordered_json cmosBootJson(const CmosBoot &boot);
// One boot's block: "Boot N of TOTAL" and its facts and changed bytes.
std::string cmosBootText(const CmosBoot &boot, unsigned total);
// The chip's 256 bytes and every token after the boot.
std::string cmosContentsText(const CmosBoot &boot);

}  // namespace peisim
