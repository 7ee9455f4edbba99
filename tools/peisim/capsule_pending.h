// A pending capsule update as an update tool leaves it for the next boot.
#pragma once

#include "scenarios/board_requests.h"

namespace peisim {

using scenarios::setCapsulePending;

}  // namespace peisim
