/*
 * Checks the two register-table routines of the PCI register table PPI against the emulated
 * board's configuration space. The tests seed registers through `pci()`, apply a table through
 * `ppi`, then read the registers back. Both routines return success even when an entry fails, so
 * the tests tell the byte table, which goes on, from the wider table, which stops, by register
 * contents or by recorded Modify calls.
 */
#include "platform/pci_register_table.h"

#include <gtest/gtest.h>

#include "platform/pci_cfg2.h"
#include "tests/statuscode/platform_fixture.h"

namespace {

// Register 0 of bus 0, device 0x1F, function 0, so base plus an entry's register is the same place
// the tests reach with `pci()` calls on (0x1F, 0).
constexpr uint64_t kBase = EFI_PEI_PCI_CFG_ADDRESS(0, 0x1F, 0, 0);

class PciRegisterTable : public test::PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    EXPECT_EQ(PciCfgPreMemoryHook(nullptr, services()), EFI_SUCCESS);
  }
  board::PciConfigSpace &pci() const { return board().pci(); }
  // The global instance itself, so the table tests need no install hook.
  const PCI_REGISTER_TABLE_PPI *ppi = &gPciRegisterTablePpi;
};

TEST_F(PciRegisterTable, InstallHookPublishesThePpi) {
  EXPECT_EQ(PciRegisterTableInstallHook(nullptr, services()), EFI_SUCCESS);
  EFI_GUID guid = PCI_REGISTER_TABLE_PPI_GUID;
  void *found = nullptr;
  EXPECT_EQ((*services())->LocatePpi(services(), &guid, 0, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, ppi);
}

TEST_F(PciRegisterTable, ByteTableKeepsAndMaskBitsAndSetsOrMaskBits) {
  pci().write8(0x1F, 0, 0x44, 0xFF);
  pci().write8(0x1F, 0, 0x45, 0x00);
  const PCI_BYTE_TABLE_ENTRY table[] = {{0x44, 0xF8, 0x06}, {0x45, 0xFF, 0x81}};
  EXPECT_EQ(ppi->ApplyByteTable(services(), ppi, nullptr, kBase, table, 2), EFI_SUCCESS);
  // (0xFF & 0xF8) | 0x06 = 0xFE.
  EXPECT_EQ(pci().read8(0x1F, 0, 0x44), 0xFE);
  EXPECT_EQ(pci().read8(0x1F, 0, 0x45), 0x81);
}

TEST_F(PciRegisterTable, TableClearsClearMaskBitsAtTheCallersWidth) {
  pci().write32(0x1F, 0, 0x40, 0xAABBCCDD);
  const PCI_TABLE_ENTRY table[] = {{0x40, 0x0000FF00, 0x00001200}};
  EXPECT_EQ(ppi->ApplyTable(services(), ppi, nullptr, kBase, table, 1, EfiPeiPciCfgWidthUint32), EFI_SUCCESS);
  // 0xAABBCCDD without the 0x0000FF00 bits is 0xAABB00DD; or-ing in 0x1200 gives 0xAABB12DD.
  EXPECT_EQ(pci().read32(0x1F, 0, 0x40), 0xAABB12DDu);
}

TEST_F(PciRegisterTable, ByteTableGoesOnAfterFailuresAndTableStops) {
  // A misaligned 16-bit entry fails; the byte table has no such entries, so
  // take the PPI away to make every byte entry fail instead.
  pci().write32(0x1F, 0, 0x60, 0);
  // At 16-bit width 0x61 is the misaligned entry. Had the table gone on to 0x62, the dword at 0x60
  // would read 0x00010001.
  const PCI_TABLE_ENTRY table[] = {{0x60, 0, 0x0001}, {0x61, 0, 0x0001}, {0x62, 0, 0x0001}};
  EXPECT_EQ(ppi->ApplyTable(services(), ppi, nullptr, kBase, table, 3, EfiPeiPciCfgWidthUint16), EFI_SUCCESS);
  EXPECT_EQ(pci().read32(0x1F, 0, 0x60), 0x00000001u) << "the entry after the failing one is not applied";

  ((EFI_PEI_SERVICES *)*services())->PciCfg = nullptr;
  const PCI_BYTE_TABLE_ENTRY bytes[] = {{0x64, 0, 1}, {0x65, 0, 1}};
  // Drops the accesses made so far, so the empty trace below speaks only for the calls without a
  // PPI.
  bus().clearTrace();
  EXPECT_EQ(ppi->ApplyByteTable(services(), ppi, nullptr, kBase, bytes, 2), EFI_SUCCESS);
  EXPECT_EQ(ppi->ApplyTable(services(), ppi, nullptr, kBase, table, 3, EfiPeiPciCfgWidthUint16), EFI_SUCCESS);
  EXPECT_TRUE(bus().trace().empty());
  EXPECT_EQ(ppi->ApplyByteTable(services(), ppi, nullptr, kBase, nullptr, 2), EFI_SUCCESS);
  EXPECT_EQ(ppi->ApplyTable(services(), ppi, nullptr, kBase, table, 0, EfiPeiPciCfgWidthUint16), EFI_SUCCESS);
}

// A PCI CFG2 PPI in the services table whose Modify fails for the first
// entry and records every call.
struct FailingFirstModify {
  // Static because `modify` is a plain function pointer with no object to record into. The list
  // outlives each instance, so clear it before every run.
  static inline std::vector<std::pair<uint64_t, uint8_t>> calls;
  static EFI_STATUS EFIAPI modify(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_PCI_CFG2_PPI *, EFI_PEI_PCI_CFG_PPI_WIDTH,
                                  UINT64 address, VOID *, VOID *clear) {
    calls.emplace_back(address, *static_cast<uint8_t *>(clear));
    // The call is already recorded here, so size 1 means the first since the last clear.
    return calls.size() == 1 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  }
  // Only Modify is filled in; Read and Write stay null, so the routines must do their work through
  // Modify alone.
  EFI_PEI_PCI_CFG2_PPI ppi{nullptr, nullptr, modify, 0};
};

TEST_F(PciRegisterTable, AfterAFailedEntryTheByteTableGoesOnAndTheTableStops) {
  FailingFirstModify failing;
  ((EFI_PEI_SERVICES *)*services())->PciCfg = &failing.ppi;
  const PCI_BYTE_TABLE_ENTRY bytes[] = {{0x64, 0xF0, 1}, {0x65, 0x0F, 2}, {0x66, 0x3C, 4}};
  FailingFirstModify::calls.clear();
  EXPECT_EQ(ppi->ApplyByteTable(services(), ppi, nullptr, kBase + 0x100, bytes, 3), EFI_SUCCESS);
  EXPECT_EQ(FailingFirstModify::calls, (std::vector<std::pair<uint64_t, uint8_t>>{
                                           {kBase + 0x164, 0x0F}, {kBase + 0x165, 0xF0}, {kBase + 0x166, 0xC3}}))
      << "every entry, at base + register, clearing the bits AndMask does not keep";

  const PCI_TABLE_ENTRY table[] = {{0x60, 0, 1}, {0x64, 0, 1}};
  // Clearing also re-arms the failure: the entry at 0x60 fails, and a count of 1 shows 0x64 was
  // never tried.
  FailingFirstModify::calls.clear();
  EXPECT_EQ(ppi->ApplyTable(services(), ppi, nullptr, kBase, table, 2, EfiPeiPciCfgWidthUint32), EFI_SUCCESS);
  EXPECT_EQ(FailingFirstModify::calls.size(), 1u);
}

}  // namespace
