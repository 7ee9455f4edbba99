// A pending capsule update as an update tool leaves it for the next boot:
// the five bytes of the upper CMOS bank that capsule-update detection reads.
#pragma once

#include <cstdint>

#include "board/devices/rtc_cmos.h"

namespace peisim {

// The 32-bit value, least significant byte first, with the seen marker
// cleared. A value of 0 signals nothing, but the boot still sets the marker.
void setCapsulePending(board::RtcCmos &cmos, uint32_t value);

}  // namespace peisim
