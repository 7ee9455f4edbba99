// The one CMOS map and the tables derived from it: two owners never share a
// bit, and no owner's defaults or clearing reaches another owner's bits.
#include "platform/cmos_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "cmos/cmos_tables.h"
#include "dxeipl/capsule_update.h"
#include "peims/sample_guids.h"
#include "platform/controller_byte.h"
#include "platform/platform_data.h"

namespace {

std::vector<CMOS_MAP_FIELD> map() { return {std::begin(gCmosMap), std::end(gCmosMap)}; }

const CMOS_MAP_FIELD &fieldOfKey(const std::vector<CMOS_MAP_FIELD> &fields, UINT32 key) {
  return *std::find_if(fields.begin(), fields.end(), [key](const CMOS_MAP_FIELD &f) { return f.Key == key; });
}

size_t firstOverlap(const std::vector<CMOS_MAP_FIELD> &fields) {
  return CmosFirstOverlap(fields.data(), fields.size());
}

// The bits of Register held by owners other than Owner.
UINT8 othersBits(UINT16 reg, CMOS_OWNER owner) {
  UINT8 bits = 0;
  for (const CMOS_MAP_FIELD &field : gCmosMap) {
    if (field.Owner != owner && field.First <= reg && reg <= field.Last) bits |= field.Mask;
  }
  return bits;
}

TEST(CmosMap, AFieldMovedOntoAnotherOwnersBitsIsFound) {
  ASSERT_EQ(firstOverlap(map()), std::size(gCmosMap)) << "the build's map has one owner per bit";
  struct Case {
    const char *name;
    UINT32 key;
    UINT16 reg;
    UINT8 mask;
    bool overlaps;
  };
  const Case cases[] = {
      {"a store item onto the manager's address", 0x24DA, 0x43, 0xFF, true},
      {"a store item onto the controller byte", 0x24DA, 0x7F, 0xFF, true},
      {"an error-log slot onto the check byte", 0x4AB, 0x6F, 0xFF, true},
      {"a store item onto the clock", 0x24DB, 0x0B, 0xFF, true},
      {"a store item onto the capsule marker", 0x24DC, 0xF4, 0x01, true},
      {"item 0x78 onto the latch bits of 0x46", 0x78, 0x46, 0x40, false},
      {"item 0x78 onto a latch of 0x46", 0x78, 0x46, 0x08, true},
      {"the high nibble of 0x79 onto its low one", 0x179, 0x79, 0x18, true},
      {"a store item onto a register nobody holds", 0x24DD, 0x20, 0xFF, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CMOS_MAP_FIELD> fields = map();
    CMOS_MAP_FIELD &moved = const_cast<CMOS_MAP_FIELD &>(fieldOfKey(fields, c.key));
    moved.First = moved.Last = c.reg;
    moved.Mask = c.mask;
    EXPECT_EQ(firstOverlap(fields) != fields.size(), c.overlaps);
  }
}

TEST(CmosMap, OnlyTheManagersOwnFieldsTakeItsDefaults) {
  std::vector<CMOS_MAP_FIELD> fields = map();
  ASSERT_TRUE(CmosDefaultsStayWithTheirOwners(fields.data(), fields.size()));
  CMOS_MAP_FIELD &check = const_cast<CMOS_MAP_FIELD &>(fieldOfKey(fields, 0x2));
  check.ManagerDefaults = TRUE;
  check.ManagerDefault = 0xA5;
  EXPECT_FALSE(CmosDefaultsStayWithTheirOwners(fields.data(), fields.size()));
}

// LoadDefaults writes exactly the managed registers in the no-checksum list
// (the checksummed class is empty in this build): none may hold another
// owner's bits, and every register that does is kept.
TEST(CmosMap, TheManagersListsLeaveOtherOwnersBytesAlone) {
  const auto &kept = gCmosPersistentList.Entries;
  const auto &defaulted = gCmosNoChecksumList.Entries;
  for (UINT16 reg = CMOS_FIRST_MANAGED_REGISTER; reg <= CMOS_LAST_MANAGED_REGISTER; reg++) {
    bool in_kept = std::find(std::begin(kept) + 1, std::end(kept), reg) != std::end(kept);
    bool in_defaulted = std::find(std::begin(defaulted) + 1, std::end(defaulted), reg) != std::end(defaulted);
    EXPECT_NE(in_kept, in_defaulted) << "register 0x" << std::hex << reg << " is in exactly one list";
    UINT8 foreign = othersBits(reg, CMOS_OWNER::CmosManager) & ~CmosOwnedBits(reg, CMOS_OWNER::ManagerTokens);
    if (foreign != 0) EXPECT_TRUE(in_kept) << "register 0x" << std::hex << reg << " holds another owner's bits";
  }
  for (UINT16 reg : {0x42, 0x45, 0x46, 0x57, 0x61, 0x64, 0x69, 0x6D, 0x6F, 0x78, 0x79, 0x7F}) {
    EXPECT_NE(std::find(std::begin(kept) + 1, std::end(kept), reg), std::end(kept)) << std::hex << reg;
  }
  // The three defaults the manager has of its own.
  for (UINT16 index = 1; index < CMOS_DEFAULTS_COUNT; index++) {
    UINT16 reg = defaulted[index];
    UINT8 expected = reg == 0x48 ? 0x01 : reg == 0x89 ? 0x0A : 0x00;
    EXPECT_EQ(gCmosDefaultsImage.Entries[index], expected) << "register 0x" << std::hex << reg;
  }
}

TEST(CmosMap, TheDataStoresReloadClearsOnlyItsOwnBitsAndUnownedOnes) {
  for (UINT16 reg = 0; reg < CMOS_REGISTER_COUNT; reg++) {
    UINT8 store = CmosOwnedBits(reg, CMOS_OWNER::DataStore);
    UINT8 log = CmosOwnedBits(reg, CMOS_OWNER::ErrorLog);
    EXPECT_EQ(CmosReloadBits(reg, TRUE) & othersBits(reg, CMOS_OWNER::DataStore), 0) << std::hex << reg;
    EXPECT_EQ(CmosReloadBits(reg, FALSE) & othersBits(reg, CMOS_OWNER::DataStore) & ~log, 0) << std::hex << reg;
    EXPECT_EQ(CmosReloadBits(reg, TRUE) & store, store) << std::hex << reg;
    EXPECT_EQ(CmosReloadBits(reg, FALSE) & log, log) << "a dead battery's log is garbage: 0x" << std::hex << reg;
  }
}

// The data store's item table is the map's items, in the map's order, and
// the owners that reach CMOS by number use the map's registers.
TEST(CmosMap, EveryOwnersTableComesFromTheMap) {
  size_t next = 0;
  for (const CMOS_MAP_FIELD &field : gCmosMap) {
    if (field.Key == 0) continue;
    const CMOS_MAP_ENTRY &entry = gPlatformCmosMap.Entries[next++];
    EXPECT_EQ(entry.Key, field.Key);
    EXPECT_EQ(entry.Register, field.First);
    EXPECT_EQ(entry.Mask, field.Mask);
    EXPECT_TRUE(field.Owner == CMOS_OWNER::DataStore || field.Owner == CMOS_OWNER::ErrorLog);
  }
  EXPECT_EQ(gPlatformCmosMap.Entries[next].Key, 0u);
  EXPECT_EQ(CmosOwnedBits(CMOS_UPPER_BANK_BASE + CAPSULE_CMOS_MARKER, CMOS_OWNER::CapsuleMarker), 0xFF);
  for (UINT8 index = 0; index < 4; index++) {
    EXPECT_EQ(CmosOwnedBits(CMOS_UPPER_BANK_BASE + CAPSULE_CMOS_VALUE + index, CMOS_OWNER::CapsuleMarker), 0xFF);
  }
  EXPECT_EQ(CmosOwnedBits(CONTROLLER_BYTE_CMOS_REGISTER, CMOS_OWNER::ControllerByte), 0xFF);
  EXPECT_EQ(CmosOwnedBits(SAMPLE_BOOT_MODE_CMOS_REGISTER, CMOS_OWNER::BootModeRequest), 0xFF);
  // Every token the manager has names bits some owner holds.
  for (UINT16 index = 1; index < CMOS_TOKEN_COUNT; index++) {
    UINT16 token = gCmosTokenTable.Entries[index];
    if (CMOS_TOKEN_WIDTH(token) == 0) continue;
    UINT8 bits = CMOS_TOKEN_FIELD_MASK(token);
    EXPECT_EQ(CmosClaimedBits(CMOS_TOKEN_REGISTER(token)) & bits, bits) << "token 0x" << std::hex << token;
  }
}

}  // namespace
