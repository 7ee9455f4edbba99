// Asking the demo board for a boot mode: the boot-mode PEIM of the sample
// modules reads the request from CMOS and consumes it.
#pragma once

#include "scenarios/board_requests.h"
#include "scenarios/scenario.h"

namespace peisim {

using scenarios::bootModeNames;
using scenarios::requestBootMode;

}  // namespace peisim
