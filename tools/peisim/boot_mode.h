// Asking the demo board for a boot mode: the boot-mode PEIM of the sample
// modules reads the request from CMOS and consumes it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "board/devices/rtc_cmos.h"

namespace peisim {

// The names peisim boot --boot-mode takes, with the PI boot mode each asks
// for; "normal" asks for none.
const std::map<std::string, uint8_t> &bootModeNames();

// Leaves the request where the boot-mode PEIM finds it; 0 clears it.
void requestBootMode(board::RtcCmos &cmos, uint8_t mode);

}  // namespace peisim
