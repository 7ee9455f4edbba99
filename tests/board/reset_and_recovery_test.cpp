// The reset control register at 0xCF9 and the recovery medium, through the
// port bus as the firmware reaches them.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "board/board.h"
#include "platform/primitives.h"

namespace {

using board::ResetKind;

// The medium is taken out after each test, so that an image inserted in one does not show up on
// the shared board in the next.
class BoardDevices : public testing::Test {
 protected:
  void SetUp() override { board::Board::instance().powerCycle(); }
  void TearDown() override { board::Board::instance().recoveryMedium().remove(); }
  board::IoBus &bus() { return board::Board::instance().bus(); }
};

TEST_F(BoardDevices, SettingRstCpuResetsThePlatformAndEndsTheBoot) {
  struct Case {
    std::vector<uint8_t> writes;
    std::optional<ResetKind> reset;
  };
  // Bit 2 (0x04) triggers the reset and the other bits choose its kind: with 0x08 and 0x02 it is a
  // power cycle, with 0x02 alone a hard reset, with neither a soft one. 0x0A lacks bit 2, so the
  // run simply returns.
  const Case cases[] = {
      {{0x0A, 0x0E}, ResetKind::kPowerCycle},  // FULL_RST | SYS_RST, then RST_CPU
      {{0x06}, ResetKind::kHard},
      {{0x04}, ResetKind::kSoft},
      {{0x0A}, std::nullopt},  // RST_CPU never set
  };
  for (const Case &c : cases) {
    board::Board::instance().powerCycle();  // a fresh stack for each run
    board::BootReport report = board::Board::instance().runAsFirmware([&c] {
      for (uint8_t value : c.writes) PortOut8(0xCF9, value);
    });
    EXPECT_EQ(report.end, c.reset ? board::BootEnd::kReset : board::BootEnd::kReturned);
    EXPECT_EQ(report.reset, c.reset);
  }
}

TEST_F(BoardDevices, TheResetRegisterLeavesConfigurationAccessAlone) {
  bus().write(0xCF8, 4, 0x8000F800);  // 0:1F.0, register 0
  // Port 0xCF9 is also the second byte of the address register at 0xCF8, where 0xF8 names device
  // 0x1F. A byte write must go to the reset register and leave that address whole. 0x02 has bit 2
  // clear, so no reset follows.
  bus().write(0xCF9, 1, 0x02);
  EXPECT_EQ(bus().read(0xCF9, 1), 0x02u);
  EXPECT_EQ(bus().read(0xCF8, 4), 0x8000F800u);
  EXPECT_EQ(bus().read(0xCFC, 2), 0x8086u) << "the LPC bridge still answers";
}

TEST_F(BoardDevices, TheRecoveryMediumStreamsItsImage) {
  board::RecoveryMedium &medium = board::Board::instance().recoveryMedium();
  EXPECT_EQ(bus().read(0x540, 4), 0u) << "no medium";
  EXPECT_EQ(bus().read(0x548, 4), 0xFFFFFFFFu);
  medium.insert({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(bus().read(0x540, 4), 6u);
  EXPECT_EQ(bus().read(0x548, 4), 0x04030201u);
  EXPECT_EQ(bus().read(0x548, 1), 0x05u) << "the offset moved by the width";
  // Six bytes were inserted and five are read by now, so the low byte is the last one, 6, and the
  // high byte is the 0xFF past the end.
  EXPECT_EQ(bus().read(0x548, 2), 0xFF06u) << "past the end reads all ones";
  // Port 0x544 sets the read offset, counted from 0, so the next word holds bytes 2 and 3 of the
  // image, low byte first.
  bus().write(0x544, 4, 1);
  EXPECT_EQ(bus().read(0x548, 2), 0x0302u);
  bus().write(0x540, 4, 0);
  EXPECT_EQ(bus().read(0x540, 4), 6u) << "read-only";
}

}  // namespace
