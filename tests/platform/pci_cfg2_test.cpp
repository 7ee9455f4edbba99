/*
 * Drives the PCI configuration PPI through the slot in the PEI services table and checks results
 * against the board model and the bus trace. A register access selects a dword through port 0xCF8
 * and moves data through 0xCFC to 0xCFF. The pre-memory hook must run first, since it fills the
 * slot that the tests call through. Removing the slot or the CPU I/O service covers the cases
 * where access is not yet possible.
 */
#include "platform/pci_cfg2.h"

#include <gtest/gtest.h>

#include "platform/pci_config.h"
#include "tests/statuscode/platform_fixture.h"

namespace {

using board::IoAccess;
using board::IoDirection;

constexpr uint8_t kLpc = 0x1F;
// The register is the lowest field of the address, so tests add a register offset to this base.
constexpr uint64_t kLpcAddress = EFI_PEI_PCI_CFG_ADDRESS(0, kLpc, 0, 0);

class PciCfg2 : public test::PlatformFixture {
 protected:
  // The base set-up comes first because the hook needs its services. Clearing the trace afterwards
  // leaves just the accesses of the test itself.
  void SetUp() override {
    PlatformFixture::SetUp();
    ASSERT_EQ(PciCfgPreMemoryHook(nullptr, services()), EFI_SUCCESS);
    bus().clearTrace();
  }
  // Looks the slot up on each call, because some tests clear it or have a hook fill it again.
  EFI_PEI_PCI_CFG2_PPI *ppi() const { return (*services())->PciCfg; }
  board::PciConfigSpace &pci() const { return board().pci(); }
};

TEST_F(PciCfg2, HooksPointThePciCfgSlotAtThePpi) {
  EXPECT_EQ(ppi(), &gPciCfg2Ppi);
  EXPECT_EQ(gPciCfg2Ppi.Segment, 0);
  EFI_GUID guid = EFI_PEI_PCI_CFG2_PPI_GUID;
  void *found = nullptr;
  EXPECT_EQ((*services())->LocatePpi(services(), &guid, 0, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &gPciCfg2Ppi);
  ((EFI_PEI_SERVICES *)*services())->PciCfg = nullptr;
  // The post-memory hook fills the cleared slot again but installs nothing, so instance 1 of the
  // GUID does not exist.
  EXPECT_EQ(PciCfgPostMemoryHook(nullptr, services()), EFI_SUCCESS);
  EXPECT_EQ(ppi(), &gPciCfg2Ppi);
  EXPECT_EQ((*services())->LocatePpi(services(), &guid, 1, nullptr, &found), EFI_NOT_FOUND) << "installed once";
}

TEST_F(PciCfg2, MisalignedAccessesTouchNoPort) {
  struct Case {
    uint32_t width;
    uint32_t reg;
  };
  uint64_t buffer = 0;
  // Widths 1, 2 and 3 mean 2, 4 and 8 bytes, and the register must be a multiple of that: 0x42
  // fails for 4 bytes and 0x12 for 8. The widths 5 and 7 lie beyond the 64-bit value and are
  // refused at these registers too.
  for (const Case &c : {Case{1, 0x41}, Case{2, 0x42}, Case{2, 0x41}, Case{3, 0x12}, Case{5, 0x43}, Case{7, 0x46}}) {
    EXPECT_EQ(ppi()->Read(services(), ppi(), c.width, kLpcAddress + c.reg, &buffer), EFI_INVALID_PARAMETER);
    EXPECT_EQ(ppi()->Write(services(), ppi(), c.width, kLpcAddress + c.reg, &buffer), EFI_INVALID_PARAMETER);
    // Even a modify that would change no bit is refused when misaligned.
    uint32_t set = 0, clear = 0;
    EXPECT_EQ(ppi()->Modify(services(), ppi(), c.width, kLpcAddress + c.reg, &set, &clear), EFI_INVALID_PARAMETER);
  }
  EXPECT_TRUE(bus().trace().empty());
}

TEST_F(PciCfg2, ByteReadSelectsTheDwordAndReadsItsByteLane) {
  pci().write32(kLpc, 0, 0x40, 0xA1B2C3D4);
  uint8_t value = 0;
  // Register 0x43 selects dword 0x40 and reads port 0xCFC + 3 = 0xCFF, which carries the top byte
  // of 0xA1B2C3D4.
  EXPECT_EQ(ppi()->Read(services(), ppi(), EfiPeiPciCfgWidthUint8, kLpcAddress + 0x43, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0xA1);
  EXPECT_EQ(bus().trace(),
            (std::vector<IoAccess>{{0xCF8, 4, IoDirection::kWrite, 0x8000F840}, {0xCFF, 1, IoDirection::kRead, 0xA1}}));
}

TEST_F(PciCfg2, SixtyFourBitReadIsTwoDwords) {
  pci().write32(kLpc, 0, 0x10, 0x11223344);
  pci().write32(kLpc, 0, 0x14, 0x55667788);
  uint64_t value = 0;
  EXPECT_EQ(ppi()->Read(services(), ppi(), EfiPeiPciCfgWidthUint64, kLpcAddress + 0x10, &value), EFI_SUCCESS);
  // The dword at the lower register becomes the lower half, and it is read first.
  EXPECT_EQ(value, 0x5566778811223344u);
  EXPECT_EQ(bus().trace(), (std::vector<IoAccess>{{0xCF8, 4, IoDirection::kWrite, 0x8000F810},
                                                  {0xCFC, 4, IoDirection::kRead, 0x11223344},
                                                  {0xCF8, 4, IoDirection::kWrite, 0x8000F814},
                                                  {0xCFC, 4, IoDirection::kRead, 0x55667788}}));
}

TEST_F(PciCfg2, AddressFieldsLandInTheirCf8Bits) {
  // Bus 2, device 3, function 5, register 0x2C; the extended register is ignored.
  uint64_t address = EFI_PEI_PCI_CFG_ADDRESS(2, 3, 5, 0x2C) | (0x123ull << 32);
  uint32_t value = 0;
  ppi()->Read(services(), ppi(), EfiPeiPciCfgWidthUint32, address, &value);
  // Bus 2 << 16 is 0x20000, device 3 << 11 is 0x1800, function 5 << 8 is 0x500 and the register is
  // 0x2C. With the enable bit they add up to 0x80021D2C.
  EXPECT_EQ(bus().trace().front(), (IoAccess{0xCF8, 4, IoDirection::kWrite, 0x80021D2C}));
  EXPECT_EQ(value, 0xFFFFFFFFu) << "nothing answers on bus 2";
}

TEST_F(PciCfg2, WritesAndModifiesAtEveryWidth) {
  uint16_t word = 0xBEEF;
  EXPECT_EQ(ppi()->Write(services(), ppi(), EfiPeiPciCfgWidthUint16, kLpcAddress + 0x86, &word), EFI_SUCCESS);
  EXPECT_EQ(pci().read16(kLpc, 0, 0x86), 0xBEEF);
  // Register 0x86 is 2 bytes into dword 0x84, so the word goes out through 0xCFC + 2.
  EXPECT_EQ(bus().trace().back(), (IoAccess{0xCFE, 2, IoDirection::kWrite, 0xBEEF}));

  // The clear mask is applied before the set mask, so overlapping bits end up set: 0xF9 without
  // 0x07 is 0xF8, and with 0x06 it is 0xFE.
  uint8_t set8 = 0x06, clear8 = 0x07;
  pci().write8(kLpc, 0, 0x44, 0xF9);
  ppi()->Modify(services(), ppi(), EfiPeiPciCfgWidthUint8, kLpcAddress + 0x44, &set8, &clear8);
  EXPECT_EQ(pci().read8(kLpc, 0, 0x44), 0xFE);

  uint32_t set32 = 0x00001200, clear32 = 0x0000FF00;
  pci().write32(kLpc, 0, 0x48, 0xAABBCCDD);
  ppi()->Modify(services(), ppi(), EfiPeiPciCfgWidthUint32, kLpcAddress + 0x48, &set32, &clear32);
  EXPECT_EQ(pci().read32(kLpc, 0, 0x48), 0xAABB12DDu);

  // 64 bits: both dwords are modified and nothing past the masks is read.
  uint64_t set64 = 0x0000000100000000ull, clear64 = 0xFFFFFFFF000000FFull;
  pci().write32(kLpc, 0, 0x50, 0x12345678);
  pci().write32(kLpc, 0, 0x54, 0x9ABCDEF0);
  ppi()->Modify(services(), ppi(), EfiPeiPciCfgWidthUint64, kLpcAddress + 0x50, &set64, &clear64);
  EXPECT_EQ(pci().read32(kLpc, 0, 0x50), 0x12345600u);
  EXPECT_EQ(pci().read32(kLpc, 0, 0x54), 0x00000001u);
}

TEST_F(PciCfg2, WithoutCpuIoNothingIsAccessed) {
  ((EFI_PEI_SERVICES *)*services())->CpuIo = nullptr;
  uint32_t value = 0;
  // The PPI reaches the ports through the CPU I/O service, so without it the read reports failure
  // before even the address is written.
  EXPECT_EQ(ppi()->Read(services(), ppi(), EfiPeiPciCfgWidthUint32, kLpcAddress, &value), EFI_NOT_AVAILABLE_YET);
  EXPECT_TRUE(bus().trace().empty());
}

TEST_F(PciCfg2, PciCfgModifyNeedsThePpiInTheServicesTable) {
  pci().write8(kLpc, 0, 0x45, 0x0F);
  // This wrapper takes the masks by value and calls through the services table: 0x0F without 0x01
  // is 0x0E, and with 0x80 it is 0x8E.
  EXPECT_EQ(PciCfgModify(services(), EfiPeiPciCfgWidthUint8, kLpcAddress + 0x45, 0x80, 0x01), EFI_SUCCESS);
  EXPECT_EQ(pci().read8(kLpc, 0, 0x45), 0x8E);
  ((EFI_PEI_SERVICES *)*services())->PciCfg = nullptr;
  bus().clearTrace();
  EXPECT_EQ(PciCfgModify(services(), EfiPeiPciCfgWidthUint8, kLpcAddress + 0x45, 0x80, 0x01), EFI_NOT_AVAILABLE_YET);
  EXPECT_TRUE(bus().trace().empty());
}

}  // namespace
