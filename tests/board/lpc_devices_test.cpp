// The devices behind the LPC bridge, the checkpoint display and the mailbox.
#include <gtest/gtest.h>

#include "board/board.h"

namespace {

using board::KeyboardController;
using board::SuperIo;

// Each test starts from a power cycle, after which the LPC bridge does not pass on the ports used
// here. A test has to call decode() before a device behind the bridge answers.
class LpcDevices : public testing::Test {
 protected:
  void SetUp() override { board::Board::instance().powerCycle(); }
  board::IoBus &bus() { return board::Board::instance().bus(); }
  board::PciConfigSpace &pci() { return board::Board::instance().pci(); }
  // The enables are the upper half of the dword at 0x80, and the lower half, which picks the COM
  // port ranges, becomes 0. Both registers are rewritten on each call, so decode(0x2000) also
  // drops a generic range set earlier.
  void decode(uint16_t enables, uint32_t generic = 0) {
    pci().write32(0x1F, 0, 0x80, static_cast<uint32_t>(enables) << 16);
    pci().write32(0x1F, 0, 0x84, generic);
  }
};

TEST_F(LpcDevices, SuperIoAnswersOnlyWhenDecodedAndInConfigurationMode) {
  bus().write(0x4E, 1, 0x55);
  bus().write(0x4E, 1, 0x0D);
  EXPECT_EQ(bus().read(0x4F, 1), 0xFFu) << "not decoded: the key went nowhere";
  decode(0x2000);
  EXPECT_EQ(bus().read(0x4F, 1), 0xFFu) << "not in configuration mode";
  // The same two bytes as above, which now reach the chip. No other index is written before the
  // device ID is read from 0x4F.
  bus().write(0x4E, 1, 0x55);
  bus().write(0x4E, 1, 0x0D);
  EXPECT_EQ(bus().read(0x4F, 1), SuperIo::kDeviceId);
  bus().write(0x4F, 1, 0x00);
  EXPECT_EQ(bus().read(0x4F, 1), SuperIo::kDeviceId) << "the device ID is read-only";
  bus().write(0x4E, 1, 0x30);
  bus().write(0x4F, 1, 0x68);
  // 0xAA leaves configuration mode. The ports then read all ones, but the value stored in register
  // 0x30 stays, as configRegister() shows without using the ports.
  bus().write(0x4E, 1, 0xAA);
  EXPECT_FALSE(board::Board::instance().superIo().inConfigMode());
  EXPECT_EQ(bus().read(0x4F, 1), 0xFFu);
  EXPECT_EQ(board::Board::instance().superIo().configRegister(0x30), 0x68);
}

TEST_F(LpcDevices, SuperIoRuntimeRegistersNeedTheGenericRange) {
  EXPECT_EQ(bus().read(0x685, 1), 0xFFu);
  bus().write(0x687, 1, 0x00);
  // Bit 0 enables the range and the base is 0x680. The 0x1C in bits 23:16 lets address bits 4:2
  // vary, so 0x680 to 0x69F is decoded and port 0x687 is runtime register 7.
  decode(0, 0x001C0681);
  EXPECT_EQ(bus().read(0x687, 1), SuperIo::runtimeResetValues()[7]) << "the undecoded write was lost";
  bus().write(0x687, 1, 0x00);
  EXPECT_EQ(bus().read(0x687, 1), 0x00u);
}

TEST_F(LpcDevices, KeyboardControllerModes) {
  KeyboardController &kbc = board::Board::instance().keyboard();
  EXPECT_EQ(bus().read(0x64, 1), 0xFFu) << "not decoded";
  decode(0x0400);
  EXPECT_EQ(bus().read(0x64, 1), 0x14u);
  kbc.loadOutput(0x5A, KeyboardController::kParityError);
  // 0x95 is the idle status 0x14 with bit 0 (output buffer full) and bit 7 (parity error) added.
  EXPECT_EQ(bus().read(0x64, 1), 0x95u);
  EXPECT_EQ(bus().read(0x60, 1), 0x5Au);
  EXPECT_EQ(bus().read(0x64, 1), 0x14u) << "reading the data empties the buffer";
  // The next two status reads give all ones, like a controller not yet up, and the third gives the
  // real status.
  kbc.setStartupReads(2);
  EXPECT_EQ(bus().read(0x64, 1), 0xFFu);
  EXPECT_EQ(bus().read(0x64, 1), 0xFFu);
  EXPECT_EQ(bus().read(0x64, 1), 0x14u);
  kbc.setMode(KeyboardController::Mode::kStuck, 0x1C);
  EXPECT_EQ(bus().read(0x64, 1), 0x1Cu);
  kbc.setMode(KeyboardController::Mode::kAbsent);
  EXPECT_EQ(bus().read(0x64, 1), 0xFFu);
  EXPECT_EQ(bus().read(0x60, 1), 0xFFu);

  // A byte held at reset is there after every reset until cleared.
  kbc.loadOutputAtReset(0x3C, KeyboardController::kParityError);
  for (int reset = 0; reset < 2; reset++) {
    // The controller was absent until here and answers again after the reset. Reading port 0x60
    // empties the buffer in each pass, so the second pass shows that the reset itself loads the
    // byte again.
    kbc.reset();
    EXPECT_EQ(bus().read(0x64, 1), 0x95u);
    EXPECT_EQ(bus().read(0x60, 1), 0x3Cu);
  }
  kbc.clearOutputAtReset();
  kbc.reset();
  EXPECT_EQ(bus().read(0x64, 1), 0x14u);
}

TEST_F(LpcDevices, CheckpointDisplayKeepsDwordWritesAsCharacters) {
  board::Board &board = board::Board::instance();
  // The characters are taken from the high byte down: 0x50, 0x45, 0x49, 0x30 is "PEI0". Only a
  // dword at 0xE0 itself latches, so the dword at 0xE1 below leaves no entry.
  bus().write(0xE0, 4, 0x50454930);
  bus().write(0xE0, 1, 0x41);  // narrower writes do not latch
  bus().write(0xE1, 4, 0x41414141);
  EXPECT_EQ(board.checkpointDisplay().identifiers(), std::vector<std::string>{"PEI0"});
}

TEST_F(LpcDevices, MailboxTakesTheIndicatorWithItsCommand) {
  board::Board &board = board::Board::instance();
  board::IndicatorMailbox &mailbox = board.attachIndicatorMailbox(0x600);
  // Port 0x600 selects a register and 0x601 carries its data. Register 0x12 must hold the
  // indicator before the command goes into register 0, because the command takes the indicator
  // found there.
  bus().write(0x600, 1, 0x12);
  bus().write(0x601, 1, 23);
  bus().write(0x600, 1, 0x00);
  bus().write(0x601, 1, 0x7B);
  bus().write(0x600, 1, 0x00);
  // The command register reads 0 again once the mailbox has taken the command.
  EXPECT_EQ(bus().read(0x601, 1), 0x00u);
  EXPECT_EQ(mailbox.taken(), (std::vector<board::IndicatorMailbox::Indication>{{0x7B, 23}}));
  board.detachIndicatorMailbox();
  EXPECT_EQ(bus().read(0x601, 1), 0xFFu) << "a detached mailbox is an unclaimed port";
}

}  // namespace
