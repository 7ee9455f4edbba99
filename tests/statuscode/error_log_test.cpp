// The error log over the real data store on the board: which code an error
// records, the three slots and the overflow item behind them, and the
// records held in HOBs until the store is installed.
#include "statuscode/error_log.h"

#include <gtest/gtest.h>

#include "tests/variables/data_store_fixture.h"

namespace {

using dstest::kPlatform;
using image::Bytes;

constexpr EFI_GUID kPendingGuid = PEI_ERROR_LOG_HOB_GUID;
// CMOS registers of the slots' first bytes.
constexpr uint8_t kSlotRegisters[] = {0x69, 0x6B, 0x6D};

class ErrorLog : public dstest::DataStoreFixture {
 protected:
  EFI_STATUS log(EFI_STATUS_CODE_VALUE value, EFI_STATUS_CODE_TYPE type = EFI_ERROR_CODE | 0x80000000) {
    return LogErrorCode(services(), type, value, 0, nullptr, nullptr);
  }
  // Each slot as (first byte, second byte). Both bytes live in CMOS, so
  // one never written reads 0.
  std::vector<std::pair<uint8_t, int>> slots() {
    std::vector<std::pair<uint8_t, int>> out;
    for (uint32_t key : {ERROR_LOG_SLOT1_KEY, ERROR_LOG_SLOT2_KEY, ERROR_LOG_SLOT3_KEY}) {
      dstest::Answer first = get(key, 1);
      dstest::Answer second = get(key + 1, 1);
      out.emplace_back(first.data.empty() ? 0xFF : first.data[0], second.data.empty() ? 0xFFFF : second.data[0]);
    }
    return out;
  }
  dstest::Answer overflow() { return get(ERROR_LOG_OVERFLOW_KEY, 64); }
  std::vector<const PEI_ERROR_LOG_HOB *> pendingRecords() const {
    std::vector<const PEI_ERROR_LOG_HOB *> out;
    void *cursor = nullptr;
    for (void *data = FindFirstGuidHob(services(), &kPendingGuid, &cursor); data != nullptr;
         data = FindNextGuidHob(services(), &kPendingGuid, &cursor)) {
      out.push_back(static_cast<const PEI_ERROR_LOG_HOB *>(data));
    }
    return out;
  }
  using Slots = std::vector<std::pair<uint8_t, int>>;
};

TEST_F(ErrorLog, TheCodeComesFromItsValueOrFromTheFirstMapRowWithOne) {
  struct Case {
    const char *name;
    EFI_STATUS_CODE_TYPE type;
    EFI_STATUS_CODE_VALUE value;
    int recorded;  // first byte of slot 1, or -1 for nothing
  };
  const Case cases[] = {
      {"map row 17", EFI_ERROR_CODE | 0x80000000, 0x0001100D, 0x4A},
      {"map row 30", EFI_ERROR_CODE, 0x92009802, 0x9D},
      {"row 42, the first of two with its value", EFI_ERROR_CODE, 0x00051000, 0x11},
      {"its own value, in no map row", EFI_ERROR_CODE, 0x0380814A, 0x4A},
      {"a map row without an error-log code", EFI_ERROR_CODE, 0x00011000, -1},
      {"no map row", EFI_ERROR_CODE, 0x030F8002, -1},
      {"a progress code whose value passes the rule", EFI_PROGRESS_CODE, 0x0380814A, -1},
      {"a progress code of a row with a code", EFI_PROGRESS_CODE, 0x92009802, -1},
      {"a debug code", 3, 0x0380814A, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    startStore();
    EXPECT_EQ(log(c.value, c.type), EFI_SUCCESS);
    if (c.recorded < 0) {
      EXPECT_EQ(slots(), (Slots{{0, 0}, {0, 0}, {0, 0}}));
      EXPECT_TRUE(writtenItems().empty());
    } else {
      EXPECT_EQ(slots(), (Slots{{c.recorded, 0}, {0, 0}, {0, 0}}));
      EXPECT_EQ(cmos(kSlotRegisters[0]), c.recorded);
    }
  }
}

TEST_F(ErrorLog, ThreeSlotsThenTheOverflowItemThenNoRoom) {
  startStore();
  for (EFI_STATUS_CODE_VALUE value : {0x03808101u, 0x03808102u, 0x03808103u}) EXPECT_EQ(log(value), EFI_SUCCESS);
  EXPECT_EQ(slots(), (Slots{{0x01, 0}, {0x02, 0}, {0x03, 0}}));
  EXPECT_EQ(overflow().status, EFI_NOT_FOUND);

  const Bytes expected = {0x04, 0, 0x05, 0, 0x06, 0};
  for (size_t record = 1; record <= 3; record++) {
    // Each record adds two bytes, the code's low byte and a zero. On the second pass 0x03808105 is
    // logged and the item must equal the first four expected bytes, 04 00 05 00.
    EXPECT_EQ(log(0x03808103u + static_cast<uint32_t>(record)), EFI_SUCCESS);
    EXPECT_EQ(overflow().data, Bytes(expected.begin(), expected.begin() + 2 * static_cast<long>(record)));
  }
  // The seventh error finds three slots taken and six overflow bytes used; it is refused and
  // changes neither.
  EXPECT_EQ(log(0x03808107u), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(overflow().data, expected);
  EXPECT_EQ(slots(), (Slots{{0x01, 0}, {0x02, 0}, {0x03, 0}}));
}

TEST_F(ErrorLog, OnlySlotsWhoseFirstByteIsMissingOrZeroAreFree) {
  startStore();
  ASSERT_EQ(set(ERROR_LOG_SLOT1_KEY, {0x77}), EFI_SUCCESS);
  ASSERT_EQ(set(ERROR_LOG_SLOT2_KEY, {0x00}), EFI_SUCCESS);
  ASSERT_EQ(set(ERROR_LOG_SLOT2_KEY + 1, {0x99}), EFI_SUCCESS);
  EXPECT_EQ(StoreErrorRecord(services(), 0x4A, 0x00, ppi()), EFI_SUCCESS);
  EXPECT_EQ(slots(), (Slots{{0x77, 0}, {0x4A, 0x00}, {0, 0}}));
}

// The real store, except that it refuses one key.
const PEI_DATA_STORE_PPI *gRealStore = nullptr;
// The PPI's functions receive no context of the test's own, so the refused key and the real store
// are globals, which a test must set before it uses the refusing PPI.
uint32_t gRefusedKey = 0;
// A refused write returns before the real store sees it, so that key keeps what it held.
EFI_STATUS EFIAPI RefusingSetData(CONST EFI_PEI_SERVICES **services, UINT32 key, CONST EFI_GUID *ns, UINTN size,
                                  VOID *data) {
  if (key == gRefusedKey) return EFI_DEVICE_ERROR;
  return gRealStore->SetData(services, key, ns, size, data);
}
EFI_STATUS EFIAPI ForwardedGetData(CONST EFI_PEI_SERVICES **services, UINT32 key, CONST EFI_GUID *ns, UINTN *size,
                                   VOID *data) {
  return gRealStore->GetData(services, key, ns, size, data);
}

TEST_F(ErrorLog, ASlotTheStoreRefusesPassesTheRecordOn) {
  startStore();
  gRealStore = ppi();
  const PEI_DATA_STORE_PPI refusing = {RefusingSetData, ForwardedGetData};
  gRefusedKey = ERROR_LOG_SLOT1_KEY + 1;
  EXPECT_EQ(StoreErrorRecord(services(), 0x4A, 0x00, &refusing), EFI_SUCCESS);
  // The first byte went in before the second was refused.
  EXPECT_EQ(slots(), (Slots{{0x4A, 0}, {0x4A, 0x00}, {0, 0}}));

  gRefusedKey = ERROR_LOG_OVERFLOW_KEY;
  (void)StoreErrorRecord(services(), 0x4B, 0x00, &refusing);
  EXPECT_EQ(StoreErrorRecord(services(), 0x4C, 0x00, &refusing), EFI_DEVICE_ERROR)
      << "the overflow item's write status is returned";
}

TEST_F(ErrorLog, TheOverflowItemKeepsWholeRecordsWithinItsSixBytes) {
  startStore();
  // A nonzero first byte in each slot sends every record below to the overflow item.
  for (uint32_t key : {ERROR_LOG_SLOT1_KEY, ERROR_LOG_SLOT2_KEY, ERROR_LOG_SLOT3_KEY}) set(key, {0x01});
  struct Case {
    const char *name;
    Bytes before;
    EFI_STATUS status;
    dstest::Answer after;
  };
  // The new record goes at the old length rounded down to a whole record: three bytes give offset
  // 2, so 0x22 is replaced, and five give offset 4, ending at six. An eight-byte item stays as it
  // was and the failed read's status is returned.
  const Case cases[] = {
      {"an odd byte is overwritten", {0x11, 0, 0x22}, EFI_SUCCESS, {EFI_SUCCESS, 4, {0x11, 0, 0x4A, 0}}},
      {"five bytes end at six", {0x11, 0, 0x22, 0, 0x33}, EFI_SUCCESS, {EFI_SUCCESS, 6, {0x11, 0, 0x22, 0, 0x4A, 0}}},
      {"larger than six: the read fails", Bytes(8, 0x11), EFI_BUFFER_TOO_SMALL, {EFI_SUCCESS, 8, Bytes(8, 0x11)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(set(ERROR_LOG_OVERFLOW_KEY, c.before), EFI_SUCCESS);
    EXPECT_EQ(StoreErrorRecord(services(), 0x4A, 0x00, ppi()), c.status);
    EXPECT_EQ(overflow(), c.after);
  }
}

TEST_F(ErrorLog, AnErrorBeforeTheStoreWaitsInAHobUntilItIsInstalled) {
  prepareStore();
  EXPECT_EQ(ErrorLogInit(nullptr, services()), EFI_NOT_FOUND);
  EXPECT_EQ(log(0x0001100D), EFI_SUCCESS);
  std::vector<const PEI_ERROR_LOG_HOB *> pending = pendingRecords();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]->ErrorLogCode, 0x0380814Au);
  EXPECT_EQ(pending[0]->SecondByte, 0u);
  EXPECT_EQ(Bytes(pending[0]->Reserved, pending[0]->Reserved + 16), Bytes(16, 0));

  installStore();  // the notification flushes
  EXPECT_EQ(slots(), (Slots{{0x4A, 0}, {0, 0}, {0, 0}}));
  EXPECT_EQ(pendingRecords().size(), 1u) << "the HOB stays for the next phase";
}

TEST_F(ErrorLog, AFlushStoresOnlyTheFirstThreePendingRecordsAndDropsTheOverflowItem) {
  prepareStore();
  for (EFI_STATUS_CODE_VALUE value : {0x03808101u, 0x03808102u, 0x03808103u, 0x03808104u, 0x03808105u}) {
    log(value);
  }
  EXPECT_EQ(pendingRecords().size(), 5u);
  // ErrorLogInit was not called in this test, so installing the store flushes nothing and the
  // direct call below is the first flush.
  installStore();
  ASSERT_EQ(set(ERROR_LOG_OVERFLOW_KEY, {0x09, 0x00}), EFI_SUCCESS);
  // Codes 04 and 05 reach neither a slot nor the overflow item, and the item stored just before is
  // deleted.
  EXPECT_EQ(FlushErrorLog((EFI_PEI_SERVICES **)services(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(slots(), (Slots{{0x01, 0}, {0x02, 0}, {0x03, 0}}));
  EXPECT_EQ(overflow().status, EFI_NOT_FOUND);
}

TEST_F(ErrorLog, InitWithTheStoreInstalledFlushesOnce) {
  // The callback registration runs the flush against the installed store;
  // the pending record fills one slot, not two.
  prepareStore();
  log(0x0001100D);
  installStore();
  EXPECT_EQ(ErrorLogInit(nullptr, services()), EFI_SUCCESS);
  EXPECT_EQ(slots(), (Slots{{0x4A, 0}, {0, 0}, {0, 0}}));
}

// A record's second byte lives in CMOS beside its first, where the next
// boot reads it: not in a HOB that ends with the boot.
TEST_F(ErrorLog, BothBytesOfARecordAreKeptInCmos) {
  startStore();
  EXPECT_EQ(StoreErrorRecord(services(), 0x4A, 0x5C, ppi()), EFI_SUCCESS);
  EXPECT_EQ(StoreErrorRecord(services(), 0x4B, 0x5D, ppi()), EFI_SUCCESS);
  const std::array<uint8_t, 256> &chip = board().cmos().contents();
  EXPECT_EQ(chip[0x69], 0x4A);
  EXPECT_EQ(chip[0x3A], 0x5C);
  EXPECT_EQ(chip[0x6B], 0x4B);
  EXPECT_EQ(chip[0x3B], 0x5D);
}

}  // namespace
