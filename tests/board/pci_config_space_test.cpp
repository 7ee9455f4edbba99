#include "board/devices/pci_config_space.h"

#include <gtest/gtest.h>

#include <cstring>

#include "board/board.h"

namespace {

using board::PciConfigSpace;

class PciConfigSpaceModel : public testing::Test {
 protected:
  void SetUp() override { board::Board::instance().powerCycle(); }
  PciConfigSpace &pci() { return board::Board::instance().pci(); }
  board::IoBus &bus() { return board::Board::instance().bus(); }
  uint8_t *window() { return reinterpret_cast<uint8_t *>(uintptr_t{0xF8000000}); }
};

TEST_F(PciConfigSpaceModel, PortsAndWindowShareOneStore) {
  // Bit 31 enables the access, bits 15:11 hold device 0x1F and the low byte is register 0x90.
  bus().write(0xCF8, 4, 0x8000F890);
  bus().write(0xCFC, 4, 0x12345678);
  // The window gives each function 4 KiB and each device eight functions, hence 32 KiB a device
  // and the shift by 15. The bytes lie in little-endian order.
  EXPECT_EQ(std::memcmp(window() + (0x1F << 15) + 0x90, "\x78\x56\x34\x12", 4), 0);
  window()[(0x1F << 15) + 0x91] = 0xAB;
  EXPECT_EQ(bus().read(0xCFD, 1), 0xABu);
  EXPECT_EQ(bus().read(0xCFE, 2), 0x1234u);
  EXPECT_EQ(bus().read(0xCF8, 4), 0x8000F890u);
}

TEST_F(PciConfigSpaceModel, IdentityAndAbsentFunctions) {
  bus().write(0xCF8, 4, 0x8000F800);
  EXPECT_EQ(bus().read(0xCFC, 4), 0xA1498086u);
  bus().write(0xCFC, 4, 0);
  EXPECT_EQ(bus().read(0xCFC, 4), 0xA1498086u) << "IDs are read-only";
  bus().write(0xCF8, 4, 0x80001000);  // device 2: nothing there
  EXPECT_EQ(bus().read(0xCFC, 4), 0xFFFFFFFFu);
  bus().write(0xCFC, 4, 0);
  EXPECT_EQ(bus().read(0xCFC, 2), 0xFFFFu);
  bus().write(0xCF8, 4, 0x0000F800);  // enable bit clear
  EXPECT_EQ(bus().read(0xCFC, 4), 0xFFFFFFFFu);
  bus().write(0xCF8, 4, 0x8001F800);  // bus 1
  EXPECT_EQ(bus().read(0xCFC, 4), 0xFFFFFFFFu);
}

TEST_F(PciConfigSpaceModel, RtcPowerFailureStatusOutlastsResetsUntilWrittenWithOne) {
  pci().setRtcPowerFailed(true);
  board::Board::instance().powerCycle();
  bus().write(0xCF8, 4, 0x8000F8A4);
  EXPECT_EQ(bus().read(0xCFC, 1) & 0x04, 0x04u);
  bus().write(0xCFC, 1, 0x00);
  EXPECT_EQ(bus().read(0xCFC, 1) & 0x04, 0x04u) << "writing 0 keeps it";
  board::Board::instance().powerCycle();
  EXPECT_EQ(pci().read8(0x1F, 0, 0xA4), 0x04) << "it lives in the clock's power well";
  bus().write(0xCF8, 4, 0x8000F8A4);
  // Writing 1 clears the bit. This also keeps it from later tests, since their power cycle would
  // not clear it.
  bus().write(0xCFC, 1, 0x04);
  EXPECT_EQ(bus().read(0xCFC, 1) & 0x04, 0x00u);
  board::Board::instance().powerCycle();
  EXPECT_EQ(pci().read8(0x1F, 0, 0xA4), 0x00);
}

// Its neighbour in the register, the suspend well's power failure, is a
// write-one-to-clear status too; the other bits are plain settings.
TEST_F(PciConfigSpaceModel, TheBridgesPowerStatusBitsClearOnlyByAWriteOfOne) {
  pci().write8(0x1F, 0, 0xA4, 0x02);
  bus().write(0xCF8, 4, 0x8000F8A4);
  bus().write(0xCFC, 1, 0x31);
  EXPECT_EQ(bus().read(0xCFC, 1), 0x33u) << "settings written, the status kept";
  bus().write(0xCFC, 1, 0x02);
  EXPECT_EQ(bus().read(0xCFC, 1), 0x00u);
}

TEST_F(PciConfigSpaceModel, LpcDecodeFollowsTheBridgeRegisters) {
  EXPECT_FALSE(pci().decodes(0x4E));
  pci().write32(0x1F, 0, 0x80, 0x24010070);  // COM B index 7 (0x3E8), enables: 4E/4F, KBC, COM A
  EXPECT_TRUE(pci().decodes(0x4F));
  EXPECT_TRUE(pci().decodes(0x64));
  EXPECT_FALSE(pci().decodes(0x62));
  EXPECT_TRUE(pci().decodes(0x3FF)) << "COM A at index 0";
  EXPECT_FALSE(pci().decodes(0x3E8)) << "COM B is not enabled";
  // Bit 0 enables the range, the base is 0x800, and 0xFC in bits 23:16 lets address bits 7:2 vary,
  // which gives 256 ports.
  pci().write32(0x1F, 0, 0x8C, 0x00FC0801);  // 0x800-0x8FF
  EXPECT_TRUE(pci().decodes(0x8FF));
  EXPECT_FALSE(pci().decodes(0x900));
}

}  // namespace
