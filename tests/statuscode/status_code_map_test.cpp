/*
 * Checks the lookup that walks the status code map row by row, and the cache it keeps in a GUID
 * HOB. The helpers collect the rows of a whole walk, compute the same answer by a plain scan, and
 * reach into the HOB so that a test can inspect or damage the cache between two lookups. The HOB
 * list belongs to the fixture's core record, so a test begins without a cache.
 */
#include "statuscode/status_code_map.h"

#include <gtest/gtest.h>

#include "platform/guid_hob.h"
#include "tests/statuscode/platform_fixture.h"

namespace {

constexpr EFI_GUID kCacheGuid = STATUS_CODE_LOOKUP_CACHE_GUID;

class StatusCodeMapLookup : public test::PlatformFixture {
 protected:
  // A walk starts with cursor 0 and passes the same cursor back until the lookup returns false;
  // the limit of 64 rows ends a walk that would never stop.
  std::vector<uint32_t> rows(uint32_t type, uint32_t value) {
    std::vector<uint32_t> found;
    uint32_t cursor = 0, row = 0;
    while (FindStatusCodeRow(services(), type, value, &cursor, &row) && found.size() < 64) found.push_back(row);
    return found;
  }
  // Only the low byte of the type is compared, so 0x80000002 matches rows of type 2 whatever its
  // severity.
  static std::vector<uint32_t> scan(uint32_t type, uint32_t value) {
    std::vector<uint32_t> found;
    for (uint32_t row = 0; row < STATUS_CODE_MAP_ROWS; row++) {
      if (StatusCodeMap[row].CodeType == (type & 0xFF) && StatusCodeMap[row].Value == value) found.push_back(row);
    }
    return found;
  }
  STATUS_CODE_LOOKUP_CACHE *cache() {
    void *cursor = nullptr;
    return static_cast<STATUS_CODE_LOOKUP_CACHE *>(FindFirstGuidHob(services(), &kCacheGuid, &cursor));
  }
  int cacheHobs() {
    int count = 0;
    void *cursor = nullptr;
    for (void *data = FindFirstGuidHob(services(), &kCacheGuid, &cursor); data != nullptr;
         data = FindNextGuidHob(services(), &kCacheGuid, &cursor)) {
      count++;
    }
    return count;
  }
};

TEST_F(StatusCodeMapLookup, FirstLookUpCreatesTheCacheAndFillsIt) {
  EXPECT_EQ(cache(), nullptr);
  EXPECT_EQ(rows(0x80000002, 0x00051000), (std::vector<uint32_t>{42}));
  STATUS_CODE_LOOKUP_CACHE *record = cache();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->Valid, 1);
  EXPECT_EQ(record->Reset, 1);
  EXPECT_EQ(record->CodeType, 2u);
  EXPECT_EQ(record->Value, 0x00051000u);
  EXPECT_EQ(record->Rows[0], 42u);
  for (int slot = 1; slot < 5; slot++) EXPECT_EQ(record->Rows[slot], 0xFFFFFFFFu);
  // The data follows an 8-byte HOB header and a 16-byte GUID, hence 24 bytes back to the start and
  // a length of 24 + 32 = 56.
  auto *header = reinterpret_cast<EFI_HOB_GUID_TYPE *>(reinterpret_cast<uint8_t *>(record) - 24);
  EXPECT_EQ(header->Header.HobLength, 24 + 32);
}

TEST_F(StatusCodeMapLookup, AlternatingCodesRefillOneCacheAndMatchADirectScan) {
  // The list has the same value under types 1, 2 and 3, two of them in a row, so a cache compared
  // by value alone would give stale rows. 0x99999999 has no rows, yet it is cached too.
  const std::pair<uint32_t, uint32_t> codes[] = {{1, 0x03031001}, {2, 0x00051001}, {1, 0x03031001}, {1, 0x00011000},
                                                 {2, 0x03031001}, {3, 0x03031001}, {1, 0x99999999}, {1, 0x03031001}};
  for (auto [type, value] : codes) {
    EXPECT_EQ(rows(type, value), scan(type, value)) << type << ":" << std::hex << value;
    EXPECT_EQ(cache()->Value, value);
  }
  EXPECT_EQ(rows(1, 0x03031001), (std::vector<uint32_t>{3, 6}));
  EXPECT_EQ(cacheHobs(), 1) << "the cache is created once and refilled";
}

TEST_F(StatusCodeMapLookup, AnIncompleteCacheFallsBackToScanningInRowOrder) {
  rows(1, 0x03031001);
  cache()->Valid = 0;     // as a code with more than five rows leaves it
  cache()->Rows[0] = 40;  // ignored while not valid
  EXPECT_EQ(rows(1, 0x03031001), (std::vector<uint32_t>{3, 6}));
}

TEST_F(StatusCodeMapLookup, DamagedRowNumbersEndTheWalk) {
  rows(1, 0x03031001);
  // Slot 1 held row 6. The walk gives row 3 and then stops; it neither returns 200 nor goes back
  // to scanning, which would find row 6.
  cache()->Rows[1] = 200;
  EXPECT_EQ(rows(1, 0x03031001), (std::vector<uint32_t>{3}));
}

TEST_F(StatusCodeMapLookup, WithoutRoomForTheCacheTheMapIsScanned) {
  // A HOB list with no free space: the cache cannot be created.
  test::CoreHarness full(board::kPeiTempRamBase, 64);
  uint32_t cursor = 0, row = 0;
  std::vector<uint32_t> found;
  while (FindStatusCodeRow(full.services(), 1, 0x03031001, &cursor, &row)) found.push_back(row);
  EXPECT_EQ(found, (std::vector<uint32_t>{3, 6}));
}

}  // namespace
