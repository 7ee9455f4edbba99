// How the board runs a boot: where it stops and what it leaves the firmware.
#include "board/board.h"

#include <gtest/gtest.h>

#include <cstring>

#include "board/memory_map.h"
#include "core/debug_events.h"
#include "platform/primitives.h"
#include "scenarios/demo_image.h"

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

// Code still running on the temporary-RAM stack when it is taken away
// faults at once, and the board gives the RAM back, as it was, after the run.
TEST(Board, TemporaryRamTakenAwayUnderTheStackInUseIsAFaultAndComesBack) {
  board::Board &board = board::Board::instance();
  auto *kept = reinterpret_cast<volatile uint32_t *>(uintptr_t{board::kPeiTempRamBase + 0x100});
  board::BootReport report = board.runAsFirmware([&] {
    *kept = 0xC0FFEE;
    TemporaryRamDone();
  });
  ASSERT_EQ(report.end, board::BootEnd::kFault);
  ASSERT_TRUE(report.fault.has_value());
  EXPECT_TRUE(board.memory().tempRam().contains(report.fault->address)) << std::hex << report.fault->address;
  EXPECT_EQ(report.temporary_ram_gone, 0u) << "taken away before any debug event";
  EXPECT_EQ(*kept, 0xC0FFEEu);
}

// The demo boots with temporary RAM gone after the switch, from where the
// core says it is done with it; a boot can keep it, as on a board whose
// temporary RAM is ordinary RAM. Either way the board gives it back, as it
// was, once the boot ends.
TEST(Board, TheDemoBootsWithoutTemporaryRamAfterTheSwitchAndABootMayKeepIt) {
  std::optional<std::string> dir = scenarios::sampleModuleDir();
  ASSERT_TRUE(dir.has_value());
  scenarios::DemoImage demo = scenarios::buildDemoImage(*dir);
  board::Board &board = board::Board::instance();
  board.loadFlash(demo.flash);
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "taken away");
    board::BootOptions options;
    options.boot_volume = static_cast<uint32_t>(demo.boot_volume);
    options.keep_temporary_ram = keep;
    board::BootReport report = board.boot(options);
    EXPECT_EQ(report.end, board::BootEnd::kHandedOff);
    const auto *hand_off = reinterpret_cast<const EFI_SEC_PEI_HAND_OFF *>(uintptr_t{board::kHandOffAddress});
    EXPECT_EQ(std::memcmp(hand_off, &report.hand_off, sizeof(report.hand_off)), 0);
    ASSERT_EQ(report.temporary_ram_gone.has_value(), !keep);
    if (keep) continue;
    // Gone after the switch, before the second entry installs anything.
    size_t gone = *report.temporary_ram_gone;
    size_t switched = 0;
    while (switched < report.debug_events.size() &&
           report.debug_events[switched].event != PEI_DEBUG_EVENT_MEMORY_SWITCH) {
      switched++;
    }
    ASSERT_LT(switched, gone);
    ASSERT_LT(gone, report.debug_events.size());
    EXPECT_EQ(report.debug_events[gone].event, PEI_DEBUG_EVENT_PPI_INSTALLED) << "the permanent-memory PPI";
  }
}

}  // namespace
