// What the board's owner leaves in CMOS for the next boot to find: a boot
// mode asked of the demo's boot-mode module, and a pending capsule update as
// an update tool leaves it.
#pragma once

#include <cstdint>

#include "board/devices/rtc_cmos.h"

namespace scenarios {

// Leaves the request where the boot-mode module finds it (the shutdown
// byte); 0 clears it.
void requestBootMode(board::RtcCmos &cmos, uint8_t mode);

// The five bytes of the upper bank capsule-update detection reads: the
// 32-bit value, least significant byte first, with the seen marker cleared.
// A value of 0 signals nothing, but the boot still sets the marker.
void setCapsulePending(board::RtcCmos &cmos, uint32_t value);

}  // namespace scenarios
