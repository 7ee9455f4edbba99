/*
 * Checks the direct PCI configuration accessors, which choose their route by register number.
 * Registers below 0x100 go through the port pair at 0xCF8 and 0xCFC, and those from 0x100 on go
 * through a memory window at 0xF8000000. The trace shows which route was taken, and the board
 * model shows that both reach the same contents.
 */
#include "platform/pci_config.h"

#include <gtest/gtest.h>

#include "tests/statuscode/platform_fixture.h"

namespace {

using board::IoAccess;
using board::IoDirection;

class PciConfig : public test::PlatformFixture {
 protected:
  board::PciConfigSpace &pci() const { return board().pci(); }
};

TEST_F(PciConfig, RegistersBelow100GoThroughTheirDataPortLanes) {
  pci().write32(0x1F, 0, 0x80, 0x44332211);
  EXPECT_EQ(PciConfigRead8(0, 0x1F, 0, 0x83), 0x44);
  EXPECT_EQ(PciConfigRead16(0, 0x1F, 0, 0x82), 0x4433);
  EXPECT_EQ(PciConfigRead32(0, 0x1F, 0, 0x80), 0x44332211u);
  // All three reads fall in dword 0x80, yet each writes the address again instead of relying on
  // the previous selection.
  EXPECT_EQ(bus().trace(), (std::vector<IoAccess>{{0xCF8, 4, IoDirection::kWrite, 0x8000F880},
                                                  {0xCFF, 1, IoDirection::kRead, 0x44},
                                                  {0xCF8, 4, IoDirection::kWrite, 0x8000F880},
                                                  {0xCFE, 2, IoDirection::kRead, 0x4433},
                                                  {0xCF8, 4, IoDirection::kWrite, 0x8000F880},
                                                  {0xCFC, 4, IoDirection::kRead, 0x44332211}}));
  bus().clearTrace();
  // Writes return the value they wrote. Register 0x86 selects dword 0x84 and uses the lane at
  // 0xCFE.
  EXPECT_EQ(PciConfigWrite16(0, 0x1F, 0, 0x86, 0x1234), 0x1234);
  EXPECT_EQ(PciConfigWrite32(0, 0x1F, 0, 0x88, 0x00FC0681), 0x00FC0681u);
  EXPECT_EQ(bus().trace(), (std::vector<IoAccess>{{0xCF8, 4, IoDirection::kWrite, 0x8000F884},
                                                  {0xCFE, 2, IoDirection::kWrite, 0x1234},
                                                  {0xCF8, 4, IoDirection::kWrite, 0x8000F888},
                                                  {0xCFC, 4, IoDirection::kWrite, 0x00FC0681}}));
  EXPECT_EQ(pci().read16(0x1F, 0, 0x86), 0x1234);
}

TEST_F(PciConfig, RegistersFrom100UseTheMemoryWindowAndNoPort) {
  auto *window = reinterpret_cast<uint8_t *>(uintptr_t{0xF8000000});
  // Each function has 4 KiB of the window and each device eight functions, hence the shift by 15.
  uint32_t lpc = (0x1F << 15) + 0x100;
  window[lpc + 3] = 0x5A;
  EXPECT_EQ(PciConfigRead8(0, 0x1F, 0, 0x103), 0x5A);
  EXPECT_EQ(PciConfigWrite32(0, 0x1F, 0, 0x104, 0xCAFEF00D), 0xCAFEF00Du);
  EXPECT_EQ(PciConfigRead32(0, 0x1F, 0, 0x104), 0xCAFEF00Du);
  // 0xFFE is the last aligned word of the function's 4 KiB.
  EXPECT_EQ(PciConfigWrite16(0, 0x1F, 0, 0xFFE, 0xABCD), 0xABCD);
  EXPECT_EQ(PciConfigRead16(0, 0x1F, 0, 0xFFE), 0xABCD);
  EXPECT_EQ(pci().read16(0x1F, 0, 0xFFE), 0xABCD) << "the window and the ports share one store";
  // The sum is 0xF8113104: bus 1 adds 0x100000, device 2 adds 0x10000 and function 3 adds 0x3000.
  EXPECT_EQ(PciExpressAddress(1, 2, 3, 0x104), 0xF8000000u + (1u << 20) + (2u << 15) + (3u << 12) + 0x104);
  EXPECT_TRUE(bus().trace().empty());
}

}  // namespace
