// Data-store items in CMOS bits, on the board's clock chip through the CPU
// I/O PPI: masks and shifts, the index byte, checksum ranges, clearing the
// banks, and finding an item in the platform's maps.
#include "variables/cmos_items.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/guid_hob.h"
#include "ppi/data_store.h"
#include "tests/statuscode/platform_fixture.h"

namespace {

using board::IoAccess;
using board::IoDirection;

constexpr EFI_GUID kPlatformNamespace = PLATFORM_DATA_NAMESPACE_GUID;
// No map is published under this namespace, so a lookup with it must fail even for a key that
// exists.
constexpr EFI_GUID kOtherNamespace = EFI_GUID_INIT(0x0BADF00D, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xA);

class CmosItems : public test::PlatformFixture {
 protected:
  void SetUp() override {
    // The board is a single shared instance, so the chip is restored both here and in TearDown to
    // keep one test's bytes out of the next.
    board().cmos().restoreFactoryState();
    PlatformFixture::SetUp();
    EXPECT_EQ(PublishPlatformData(nullptr, services()), EFI_SUCCESS);
    // Drops whatever set-up did on the bus, so that the traces hold only the accesses of the test.
    bus().clearTrace();
  }
  void TearDown() override {
    board().cmos().restoreFactoryState();
    PlatformFixture::TearDown();
  }

  uint8_t cmos(uint8_t reg, bool upper = false) const { return board().cmos().contents()[reg + (upper ? 0x80 : 0)]; }
  // reg is an offset into the chip's 256 bytes. The byte does not pass through the item routines,
  // so stored checksums stay as they were, which the checksum tests rely on.
  void setCmos(uint8_t reg, uint8_t value) {
    std::array<uint8_t, 256> bytes = board().cmos().contents();
    bytes[reg] = value;
    board().cmos().loadContents(bytes);
  }

  const CMOS_MAP_ENTRY &item(uint32_t key) {
    const CMOS_MAP_ENTRY *entry = FindCmosItem(services(), key, &kPlatformNamespace);
    EXPECT_NE(entry, nullptr) << std::hex << key;
    return *entry;
  }
  const DATA_CMOS_BANK *banks() { return FindCmosBanks(services()); }

  // A one-bank table at 0x70/0x71 with the given checksum ranges.
  const DATA_CMOS_BANK *bankWithRanges(std::vector<CMOS_CHECKSUM_RANGE> ranges) {
    // An all-zero range ends the list, as the empty second bank below ends the table. The list is
    // placed first because the bank entry stores its address.
    ranges.push_back({0, 0, 0, 0});
    auto *list = place<CMOS_CHECKSUM_RANGE>(ranges.data(), ranges.size() * sizeof(CMOS_CHECKSUM_RANGE));
    DATA_CMOS_BANK table[2] = {{{.ChecksumRangeList = list}, 0x70, 0x71, {}}, {}};
    return place<DATA_CMOS_BANK>(table, sizeof(table));
  }

  // Covers the index and data ports of both banks.
  std::vector<IoAccess> cmosAccesses() const { return accessesTo(0x70, 0x73); }
};

constexpr IoAccess out(uint16_t port, uint32_t value) { return {port, 1, IoDirection::kWrite, value}; }
constexpr IoAccess in(uint16_t port, uint32_t value) { return {port, 1, IoDirection::kRead, value}; }

TEST_F(CmosItems, ValuesAreShiftedIntoTheirMaskAndNeighbouringBitsKept) {
  struct Case {
    const char *name;
    uint32_t key;
    uint8_t before, value, after;
  };
  // A value is shifted up to the lowest bit of the mask, cut to the mask and merged with the other
  // bits. For 0x179, 0x07 becomes 0x70 and joins the kept 0x0F as 0x7F. For 0x78, 2 becomes 0x80,
  // which lies outside mask 0x40, so 0xC1 only loses that bit and ends as 0x81.
  const Case cases[] = {
      {"0x179, high nibble of 0x79", 0x179, 0x0F, 0x07, 0x7F},
      {"0x79, low nibble of 0x79", 0x79, 0x70, 0x0F, 0x7F},
      {"0x78 mask 0x40 set by 1", 0x78, 0x81, 1, 0xC1},
      {"0x78 mask 0x40: 2 shifts out of the mask and clears it", 0x78, 0xC1, 2, 0x81},
      {"a full-byte item replaces the register", 0x4AB, 0xA5, 0x3C, 0x3C},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const CMOS_MAP_ENTRY &entry = item(c.key);
    setCmos(entry.Register, c.before);
    CmosWriteItem(services(), banks(), &entry, c.value);
    EXPECT_EQ(cmos(entry.Register), c.after);
    // Reading back gives only the bits that fitted: mask 0x40 shifted down by 6 is 1, so the
    // written 2 reads as 0. The shift count needs a nonzero mask.
    EXPECT_EQ(CmosReadItem(services(), banks(), &entry), c.value & (entry.Mask >> __builtin_ctz(entry.Mask)));
  }
  // Both items of register 0x79 read back on their own.
  setCmos(0x79, 0x0F);
  CmosWriteItem(services(), banks(), &item(0x179), 0x07);
  EXPECT_EQ(CmosReadItem(services(), banks(), &item(0x179)), 0x07);
  EXPECT_EQ(CmosReadItem(services(), banks(), &item(0x79)), 0x0F);
}

TEST_F(CmosItems, RegisterAccessSetsTheIndexBit7AndAFullMaskWritesWithoutReading) {
  setCmos(0x69, 0x11);
  bus().clearTrace();
  CmosWriteItem(services(), banks(), &item(0x4AB), 0x22);
  // 0x69 with bit 7 set is 0xE9. A full mask leaves no neighbouring bits to keep, so the register
  // is not read first.
  EXPECT_EQ(cmosAccesses(), (std::vector<IoAccess>{out(0x70, 0xE9), out(0x71, 0x22)}));

  setCmos(0x78, 0x00);
  bus().clearTrace();
  CmosWriteItem(services(), banks(), &item(0x78), 1);
  // A partial mask needs the old byte, and the index is selected again before the write instead of
  // being reused from the read.
  EXPECT_EQ(cmosAccesses(), (std::vector<IoAccess>{out(0x70, 0xF8), in(0x71, 0x00), out(0x70, 0xF8), out(0x71, 0x40)}));
}

TEST_F(CmosItems, WritesRefreshTheChecksumRangeThatHoldsTheRegister) {
  // The range sums registers 0x40 to 0x45 and keeps the sum's high byte in 0x46 and its low byte
  // in 0x47.
  const DATA_CMOS_BANK *table = bankWithRanges({{0x40, 0x45, 0x46, 0x47}});
  for (uint8_t reg = 0x40; reg <= 0x45; reg++) setCmos(reg, 0x80);
  setCmos(0x46, 0xEE);
  setCmos(0x47, 0xEE);
  // Neither entry names a range, so a refresh by CmosSetItem can only come from looking up the
  // register in the table's own list.
  CMOS_MAP_ENTRY inside = {0x1234, 0, 0x42, 0xFF, CMOS_NO_CHECKSUM_RANGE};
  CMOS_MAP_ENTRY outside = {0x1235, 0, 0x50, 0xFF, CMOS_NO_CHECKSUM_RANGE};

  CmosSetItem(services(), table, &outside, 0x99);
  EXPECT_EQ(cmos(0x50), 0x99);
  EXPECT_EQ(cmos(0x46), 0xEE) << "register 0x50 is in no range";
  EXPECT_FALSE(CmosChecksumsValid(services(), table));

  // The sum is 5 * 0x80 + 0x01 = 0x281, stored as 0x02 and 0x81.
  CmosSetItem(services(), table, &inside, 0x01);
  // Five registers of 0x80 and one of 0x01.
  EXPECT_EQ(cmos(0x46), 0x02);
  EXPECT_EQ(cmos(0x47), 0x81);
  EXPECT_TRUE(CmosChecksumsValid(services(), table));

  // A write with the entry's own range: none, and one the list does not have.
  for (uint8_t range : {CMOS_NO_CHECKSUM_RANGE, uint8_t{1}}) {
    // CmosWriteItem goes by the range the entry names and does not search. The list has only range
    // 0, so both values here change the register to 0x02 and leave the old sum standing, which is
    // why the table is invalid afterwards.
    CMOS_MAP_ENTRY own = inside;
    own.ChecksumRange = range;
    CmosWriteItem(services(), table, &own, 0x02);
    EXPECT_EQ(cmos(0x47), 0x81) << "range " << int(range) << " refreshes nothing";
  }
  EXPECT_FALSE(CmosChecksumsValid(services(), table));
  CMOS_MAP_ENTRY first = inside;
  first.ChecksumRange = 0;
  // The register already holds 0x02, yet the write still refreshes the sum, now 0x282.
  CmosWriteItem(services(), table, &first, 0x02);
  EXPECT_EQ(cmos(0x47), 0x82);
}

TEST_F(CmosItems, ChecksumRangesAreComparedHighByteFirst) {
  // The first range sums to 0xFF + 0x02 = 0x101, whose two bytes are equal and say nothing about
  // their order. The second covers the single register 0x50 and sums to 0x0007, which matches only
  // when the high byte comes first.
  const DATA_CMOS_BANK *table = bankWithRanges({{0x40, 0x41, 0x42, 0x43}, {0x50, 0x50, 0x51, 0x52}});
  setCmos(0x40, 0xFF);
  setCmos(0x41, 0x02);
  setCmos(0x42, 0x01);
  setCmos(0x43, 0x01);
  setCmos(0x50, 0x07);
  setCmos(0x51, 0x00);
  setCmos(0x52, 0x07);
  EXPECT_TRUE(CmosChecksumsValid(services(), table));
  setCmos(0x42, 0x00);
  EXPECT_FALSE(CmosChecksumsValid(services(), table)) << "one bad range fails the table";
  EXPECT_TRUE(CmosChecksumsValid(services(), banks())) << "this board's list is empty";
}

// What a reload clears on the clock chip, by owner: only the data store's
// items and bytes nobody holds; the error log's records only when the
// battery is dead.
TEST_F(CmosItems, ClearAllClearsOnlyTheDataStoresBytesAndUnownedOnes) {
  struct Case {
    // An offset into the whole chip: 0x80 and up lie in the upper bank, so 0xC0 is that bank's
    // register 0x40.
    uint16_t reg;
    uint8_t good_battery;  // the byte after the clear, the chip's byte being 0xFF before
    uint8_t dead_battery;
    const char *owner;
  };
  // Starting from 0xFF shows exactly which bits were cleared: 0xBF at 0x78 means that only the
  // item's mask 0x40 went. The battery makes a difference only to the error-log registers.
  const Case cases[] = {
      {0x05, 0xFF, 0xFF, "clock"},
      {0x0F, 0xFF, 0xFF, "below the first cleared register"},
      {0x20, 0x00, 0x00, "nobody"},
      {0x32, 0xFF, 0xFF, "the clock's century"},
      {0x3A, 0xFF, 0x00, "error-log second byte"},
      {0x40, 0xFF, 0xFF, "manager checksum"},
      {0x46, 0xFF, 0xFF, "manager latches"},
      {0x49, 0xFF, 0xFF, "manager (no field named)"},
      {0x64, 0x00, 0x00, "data-store item"},
      {0x69, 0xFF, 0x00, "error-log slot 1"},
      {0x6F, 0x00, 0x00, "check byte"},
      {0x78, 0xBF, 0xBF, "item 0x78's bit only"},
      {0x7F, 0xFF, 0xFF, "controller byte"},
      {0x90, 0xFF, 0xFF, "manager token"},
      {0xC0, 0x00, 0x00, "nobody, upper bank"},
      {0xF0, 0xFF, 0xFF, "capsule value"},
      {0xF4, 0xFF, 0xFF, "capsule marker"},
  };
  // Both halves of the clock chip, each with its own index and data port; the empty third entry
  // ends the table.
  DATA_CMOS_BANK two[3] = {{{.ChecksumRangeList = gCmosChecksumRanges}, 0x70, 0x71, {}},
                           {{.ChecksumRangeList = gCmosChecksumRanges}, 0x72, 0x73, {}},
                           {}};
  for (BOOLEAN battery : {TRUE, FALSE}) {
    std::array<uint8_t, 256> bytes;
    // Filled anew for each pass, because zeros left by the good-battery pass would hide what the
    // dead-battery pass fails to clear.
    bytes.fill(0xFF);
    board().cmos().loadContents(bytes);
    CmosClearAll(services(), place<DATA_CMOS_BANK>(two, sizeof(two)), battery);
    const std::array<uint8_t, 256> &after = board().cmos().contents();
    for (const Case &c : cases) {
      EXPECT_EQ(after[c.reg], battery ? c.good_battery : c.dead_battery)
          << "register 0x" << std::hex << c.reg << " (" << c.owner << "), battery " << (battery ? "good" : "dead");
    }
  }
}

// A bank of some other chip is one the map says nothing about: all of it goes.
TEST_F(CmosItems, ClearAllClearsABankOfAnotherChipWhole) {
  DATA_CMOS_BANK other[2] = {{{.ChecksumRangeList = gCmosChecksumRanges}, 0x74, 0x75, {}}, {}};
  std::vector<board::IoAccess> writes;
  board().bus().clearTrace();
  // Even with a good battery the bank is cleared whole, since the ownership rules apply only to
  // the clock chip.
  CmosClearAll(services(), place<DATA_CMOS_BANK>(other, sizeof(other)), TRUE);
  for (const board::IoAccess &access : board().bus().trace()) {
    // Counts the data port alone, as the index writes to 0x74 would add to the total. Registers
    // 0x10 to 0x7F make 0x80 - 0x10 = 0x70 writes.
    if (access.port == 0x75 && access.direction == board::IoDirection::kWrite) writes.push_back(access);
  }
  EXPECT_EQ(writes.size(), 0x70u) << "registers 0x10 to 0x7F, each written once with 0";
}

TEST_F(CmosItems, ItemsAreFoundByKeyInTheMapOfTheirNamespace) {
  EXPECT_EQ(item(0x179).Register, 0x79);
  EXPECT_EQ(item(0x179).Mask, 0xF0);
  EXPECT_EQ(item(0x2).Register, 0x6F);
  EXPECT_EQ(FindCmosItem(services(), 0x179, &kOtherNamespace), nullptr);
  EXPECT_EQ(FindCmosItem(services(), 0x40, &kPlatformNamespace), nullptr);
  EXPECT_EQ(FindCmosItem(services(), 0, &kPlatformNamespace), nullptr) << "key 0 ends a map";

  // A later map of the same namespace is searched too; the earlier one wins.
  CMOS_MAP_ENTRY later[] = {{0x179, 0, 0x30, 0xFF, 0}, {0x40, 0, 0x31, 0xFF, 0}, {}};
  // The HOB stores only the namespace and the map's 32-bit address, so the map itself has to stay
  // in place. Key 0x179 is in both maps to show which one wins; key 0x40 is only in this one.
  PLATFORM_CMOS_MAP_HOB hob = {kPlatformNamespace, test::addressOf(place<CMOS_MAP_ENTRY>(later, sizeof(later)))};
  constexpr EFI_GUID kMapGuid = PLATFORM_CMOS_MAP_HOB_GUID;
  std::memcpy(BuildGuidHob(services(), &kMapGuid, sizeof(hob)), &hob, sizeof(hob));
  EXPECT_EQ(item(0x179).Register, 0x79);
  EXPECT_EQ(item(0x40).Register, 0x31);
}

TEST_F(CmosItems, AnEntryForABankTheTableLacksReadsZeroAndWritesNothing) {
  // The entry names bank 1 but a register that holds 0x44 in bank 0. Code that ignored the bank
  // would read 0x44 here instead of 0.
  CMOS_MAP_ENTRY stray = {0x77, 1, 0x20, 0xFF, 0};
  setCmos(0x20, 0x44);
  bus().clearTrace();
  EXPECT_EQ(CmosReadItem(services(), banks(), &stray), 0);
  CmosWriteItem(services(), banks(), &stray, 0x55);
  CmosSetItem(services(), banks(), &stray, 0x55);
  EXPECT_TRUE(cmosAccesses().empty());
  EXPECT_EQ(cmos(0x20), 0x44);
}

TEST_F(CmosItems, WithoutTheCpuIoPpiThereAreNoBanks) {
  EXPECT_NE(banks(), nullptr);
  // This core starts with an empty PPI database but gets the same platform data, so the absent PPI
  // is what makes the lookup return null. Its constructor power-cycles the shared board, which is
  // why the fixture's own banks are checked first.
  test::CoreHarness bare;
  EXPECT_EQ(PublishPlatformData(nullptr, bare.services()), EFI_SUCCESS);
  EXPECT_EQ(FindCmosBanks(bare.services()), nullptr);
}

}  // namespace
