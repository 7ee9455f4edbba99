// How the board runs a boot: where it stops and what it leaves the firmware.
#include "board/board.h"

#include <gtest/gtest.h>

#include "core/debug_events.h"

namespace {

// A boot asked to stop at an event ends right after the firmware reports
// it, with memory as the firmware left it then.
TEST(Board, ABootStopsAtTheDebugEventAskedFor) {
  board::Board &board = board::Board::instance();
  board::BootOptions options;
  options.stop_at_debug_event = PEI_DEBUG_EVENT_DISPATCH_ENDED;
  board::BootReport report = board.boot(options);
  EXPECT_EQ(report.end, board::BootEnd::kStoppedAtEvent);
  ASSERT_FALSE(report.debug_events.empty());
  EXPECT_EQ(report.debug_events.back().event, PEI_DEBUG_EVENT_DISPATCH_ENDED);
  EXPECT_NE(report.services_pointer, 0u);

  // Without one the same boot goes on to report the missing memory and
  // the missing DXE IPL.
  board::BootReport whole = board.boot();
  EXPECT_EQ(whole.end, board::BootEnd::kDeadLoop);
  EXPECT_GT(whole.post_codes.size(), report.post_codes.size());
}

}  // namespace
