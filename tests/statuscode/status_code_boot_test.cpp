// A whole boot of an empty flash part: hook list A brings the router up, and
// the core's own error reports reach the POST latch and the serial port.
#include <gtest/gtest.h>

#include <algorithm>

#include "board/board.h"

namespace {

using board::EventKind;

TEST(StatusCodeBoot, CoreErrorsShowAsPostCodesAndSerialLinesInOrder) {
  board::Board &board = board::Board::instance();
  board.loadFlash({});
  board::BootReport report = board.boot();

  // 0x10 from the entry point, then 0x55 for "no permanent memory".
  ASSERT_GE(report.post_codes.size(), 2u);
  EXPECT_EQ(report.post_codes[0], 0x10);
  EXPECT_EQ(report.post_codes[1], 0x55);
  EXPECT_NE(report.serial_text.find("ERROR: Type:2; Severity:80; Class:3; Subclass:F; Operation: 8002\r\n"),
            std::string::npos);
  EXPECT_NE(report.serial_text.find("Operation: 8000\r\n"), std::string::npos) << "no DXE IPL";

  // The 0x55 sits inside the report of 0x030F8002, before its text.
  const std::vector<board::BoardEvent> &events = report.events;
  auto begin = std::find_if(events.begin(), events.end(), [](const board::BoardEvent &event) {
    return event.kind == EventKind::kStatusCodeBegin && event.value == 0x030F8002;
  });
  ASSERT_NE(begin, events.end());
  EXPECT_EQ(begin->detail, 0x80000002u);
  ASSERT_LT(begin + 2, events.end());
  EXPECT_EQ((begin + 1)->kind, EventKind::kPostCode);
  EXPECT_EQ((begin + 1)->value, 0x55u);
  EXPECT_EQ((begin + 2)->kind, EventKind::kSerialByte);
  EXPECT_EQ(events.front(), (board::BoardEvent{EventKind::kPostCode, 0x10, 0, 0}));
}

}  // namespace
