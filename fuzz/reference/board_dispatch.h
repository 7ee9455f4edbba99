// A layout's dispatch by the real core: the layout built into flash, booted
// on the board up to the end of dispatch, and read back from the core's
// debug events and its PPI database in the terms of the reference.
#pragma once

#include <optional>
#include <string>

#include "board/board.h"
#include "fuzz/reference/dispatch_layout.h"
#include "fuzz/reference/reference_dispatcher.h"

namespace fuzz {

struct BoardDispatch {
  board::BootReport report;
  DispatchOutcome outcome;
  // Why the boot cannot be compared: it ended before dispatch did, or the
  // PPI database filled up. Empty when it can.
  std::string failure;
};

// Boots the layout; the builder holds the scripted module.
BoardDispatch dispatchOnBoard(const LayoutBuilder &builder, const Layout &layout);

// The reference's outcome and the board's, and what differs, empty when
// nothing does.
std::string compareDispatch(const LayoutBuilder &builder, const Layout &layout);

}  // namespace fuzz
