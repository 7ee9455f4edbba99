// Runs a routine as firmware on a stack in permanent RAM, as the firmware
// runs after its switch to memory.
#pragma once

#include <functional>

#include "board/board.h"
#include "board/memory_map.h"

namespace test {

// Below the HOB list of a core whose memory starts at the permanent RAM's
// base: inside the stack the switch to memory sets aside.
inline constexpr uint32_t kPermanentStackTop = board::kPermanentRamBase + 0xF0000;

// A routine that returns ends the run in a dead loop.
board::BootReport runOnPermanentStack(const std::function<void()> &routine);

}  // namespace test
