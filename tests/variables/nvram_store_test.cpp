/*
 * Checks lookup and enumeration of variables against NVAR logs built in memory. Records are
 * collected in an NvarLog, turned into store bytes by Store::image or defaultSet, and a Store over
 * those bytes supplies the NVRAM_STORE_INFO that the store functions take together with a store
 * count. Deletion and damage are applied to the log before its Store is built, so setup sees them
 * as well as the later walks. An enumeration keeps its place in the store infos, the cursor and
 * the last name, so one walk has to pass the same ones from call to call.
 */
#include "variables/nvram_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "image/nvram/nvar_log.h"
#include "tests/variables/store_fixture.h"

namespace {

using image::Bytes;
using image::NameEncoding;
using image::NvarExtHeader;
using image::NvarLog;
using image::NvarVariable;
using nvtest::kVendorA;
using nvtest::kVendorB;
using nvtest::readVariable;
using nvtest::Store;

// Expected of a record with no flags of its own in a non-volatile store. The non-volatile half
// comes from the store: with store flags of 0 the same record has boot service access alone.
constexpr UINT32 kAttrNv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

struct NameCase {
  const char *query;
  EFI_GUID guid;
  EFI_STATUS status;
  uint8_t data;  // first data byte when found
};

// A match needs the GUID, the case and the whole length. "Setu" is a prefix of a stored name and
// "SetupX" extends one, and both miss; "Setup2" misses under kVendorA because its record belongs
// to kVendorB. The data byte tells which record answered.
TEST(NvramStoreLookup, EightBitAndUcs2NamesBothMatchAUcs2QueryExactly) {
  NvarLog log;
  log.add({.name = u"Setup", .guid = kVendorA, .data = {1}});
  log.add({.name = u"Setup", .guid = kVendorB, .data = {2}, .encoding = NameEncoding::kAscii});
  log.add({.name = u"Setup2", .guid = kVendorB, .data = {3}, .encoding = NameEncoding::kAscii, .inline_guid = true});
  Store store(Store::image(log), 0, STORE_FLAG_NON_VOLATILE);
  const NameCase cases[] = {
      {"Setup", kVendorA, EFI_SUCCESS, 1},    {"Setup", kVendorB, EFI_SUCCESS, 2},
      {"Setup2", kVendorB, EFI_SUCCESS, 3},   {"setup", kVendorA, EFI_NOT_FOUND, 0},
      {"setup", kVendorB, EFI_NOT_FOUND, 0},  {"Setu", kVendorA, EFI_NOT_FOUND, 0},
      {"SetupX", kVendorA, EFI_NOT_FOUND, 0}, {"Setup2", kVendorA, EFI_NOT_FOUND, 0},
  };
  for (const NameCase &c : cases) {
    SCOPED_TRACE(c.query);
    auto result = readVariable(image::ucs2(c.query), c.guid, 1, &store.info());
    ASSERT_EQ(result.status, c.status);
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(result.data, Bytes{c.data});
    }
  }
}

struct ChainCase {
  const char *title;
  // Runs after the head is added and before "After" is, so whatever it appends lies on the way to
  // a later record.
  std::function<void(NvarLog &, NvarLog::RecordId head)> build;
  Bytes expected;
};

// An update is a data-only record linked into the chain. A lookup finds the head by name, follows
// the links and returns the data of the last acceptable member. A link that leads to no acceptable
// record ends the chain one member earlier: the answer is then 0xB1, neither the head's 0xA0 nor
// "not found".
TEST(NvramStoreLookup, UpdateChainsGiveTheLastWellFormedMemberWithTheHeadsAttributes) {
  const ChainCase cases[] = {
      {"three successors",
       [](NvarLog &log, NvarLog::RecordId head) {
         log.update(head, {0xB1});
         log.update(head, {0xB2, 0xB2});
         log.update(head, {0xB3, 0xB3, 0xB3});
       },
       {0xB3, 0xB3, 0xB3}},
      {"second link into erased flash",
       [](NvarLog &log, NvarLog::RecordId head) {
         NvarLog::RecordId first = log.update(head, {0xB1});
         log.setNext(first, 0x800);  // lands in the free space after the log
       },
       {0xB1}},
      {"deleted members are still followed",
       [](NvarLog &log, NvarLog::RecordId head) {
         NvarLog::RecordId first = log.update(head, {0xB1});
         log.update(head, {0xB2});
         // The deleted member no longer counts as a value, but its link is the way to 0xB2.
         // Stopping at it would bring back outdated data.
         log.markDeleted(first);
       },
       {0xB2}},
      {"link to a record with a bad checksum",
       [](NvarLog &log, NvarLog::RecordId head) {
         log.update(head, {0xB1});
         NvarLog::RecordId bad = log.update(head, {0xB2}, {.ext = NvarExtHeader{.checksum = true}});
         // Offset 10 is the first byte after the 10-byte record header, so data byte 0xB2 becomes
         // 0xF2 while the stored checksum stays. Without the checksum option above, nothing would
         // give the damage away.
         log.mutableRecords()[log.offsetOf(bad) + 10] ^= 0x40;
       },
       {0xB1}},
      {"data-only member with an extended header",
       [](NvarLog &log, NvarLog::RecordId head) {
         // The extended header is part of the record's size but not of its data, so its checksum
         // and padding must be taken off: two bytes are expected.
         log.update(head, {0xB1, 0xB2}, {.ext = NvarExtHeader{.checksum = true, .padding = 3}});
       },
       {0xB1, 0xB2}},
  };
  for (const ChainCase &c : cases) {
    SCOPED_TRACE(c.title);
    NvarLog log;
    // The head has the runtime flag and the updates are given none, so finding it in the result
    // shows that attributes are the head's even when the data is a later member's.
    NvarLog::RecordId head = log.add({.name = u"Var", .guid = kVendorA, .data = {0xA0}, .options = {.runtime = true}});
    c.build(log, head);
    log.add({.name = u"After", .guid = kVendorA, .data = {0xEE}});
    Store store(Store::image(log), 0, STORE_FLAG_NON_VOLATILE);
    auto result = readVariable(u"Var", kVendorA, 1, &store.info());
    ASSERT_EQ(result.status, EFI_SUCCESS);
    EXPECT_EQ(result.data, c.expected);
    EXPECT_EQ(result.attributes, kAttrNv | EFI_VARIABLE_RUNTIME_ACCESS);
    // The chain members lie between the head and this record, so the walk must step over
    // data-only, deleted and damaged members to find it.
    EXPECT_EQ(readVariable(u"After", kVendorA, 1, &store.info()).status, EFI_SUCCESS);
  }
}

struct BarrierCase {
  const char *title;
  Bytes record;    // laid down between variables "A" and "B"
  bool b_visible;  // a malformed record of believable size is stepped over
};

// Lays out the 10-byte header by hand: signature at 0, little-endian size at 4, link at 6,
// attributes at 9. Size 24 gives the header and 14 zero bytes, so a step of 24 lands exactly on
// the next record. Sizes 0xFFFF, 10 and 0 give the bare header.
Bytes rawRecord(uint16_t size, uint32_t signature = NVAR_SIGNATURE, uint8_t attributes = 0x80) {
  // Only believable sizes get their bytes; the others are just a header.
  Bytes bytes(size > 10 && size < 0x100 ? size : 10, 0);
  std::memcpy(bytes.data(), &signature, 4);
  bytes[4] = static_cast<uint8_t>(size);
  bytes[5] = static_cast<uint8_t>(size >> 8);
  // An all-ones link names no successor, so the record does not start a chain.
  bytes[6] = bytes[7] = bytes[8] = 0xFF;
  bytes[9] = attributes;
  return bytes;
}

// The size field leads to the next record, so an implausible one leaves no way on and hides "B",
// while a bad signature or erased attributes spoil that one record. Size 10 covers the header and
// nothing more, and is implausible too. An erased header reads as size 0xFFFF, like the first
// case.
TEST(NvramStoreWalk, AnImplausibleSizeEndsEveryWalk) {
  const BarrierCase cases[] = {
      {"size 0xFFFF", rawRecord(0xFFFF), false},
      {"size 10", rawRecord(10), false},
      {"size 0", rawRecord(0), false},
      {"erased header", Bytes(10, 0xFF), false},
      {"no signature, believable size", rawRecord(24, 0x12345678), true},
      {"erased attributes, believable size", rawRecord(24, NVAR_SIGNATURE, 0xFF), true},
  };
  for (const BarrierCase &c : cases) {
    SCOPED_TRACE(c.title);
    NvarLog log;
    log.add({.name = u"A", .guid = kVendorA, .data = {1}});
    log.appendRaw(c.record);
    log.add({.name = u"B", .guid = kVendorA, .data = {2}});
    Store store(Store::image(log), 0, STORE_FLAG_NON_VOLATILE);
    EXPECT_EQ(readVariable(u"A", kVendorA, 1, &store.info()).status, EFI_SUCCESS);
    EXPECT_EQ(readVariable(u"B", kVendorA, 1, &store.info()).status, c.b_visible ? EFI_SUCCESS : EFI_NOT_FOUND);
    auto listed = nvtest::enumerate(1, &store.info());
    // The raw record is not listed even when it is stepped over, hence 2 and not 3. Stopping at a
    // barrier looks like a normal end to the caller.
    EXPECT_EQ(listed.names.size(), c.b_visible ? 2u : 1u);
    EXPECT_EQ(listed.end, EFI_NOT_FOUND);
  }
}

TEST(NvramStoreWalk, DeletedRecordsAreSkippedAndLeadingOnesOnlyOnce) {
  NvarLog log;
  NvarLog::RecordId old_a = log.add({.name = u"A", .guid = kVendorA, .data = {1}});
  NvarLog::RecordId old_b = log.add({.name = u"B", .guid = kVendorA, .data = {2}});
  log.add({.name = u"A", .guid = kVendorA, .data = {3}});
  log.markDeleted(old_a);
  log.markDeleted(old_b);
  Store store(Store::image(log), 0, STORE_FLAG_NON_VOLATILE);
  // Ids count from zero in the order of adding, so 2 is the live "A" with data 3. Setup has
  // already moved FirstRecord past the deleted records in front, and later walks start from there.
  EXPECT_EQ(store.info().FirstRecord, store.base() + log.offsetOf(2));
  auto a = readVariable(u"A", kVendorA, 1, &store.info());
  ASSERT_EQ(a.status, EFI_SUCCESS);
  EXPECT_EQ(a.data, Bytes{3});
  EXPECT_EQ(readVariable(u"B", kVendorA, 1, &store.info()).status, EFI_NOT_FOUND);
  auto listed = nvtest::enumerate(1, &store.info());
  ASSERT_EQ(listed.names.size(), 1u);
  EXPECT_EQ(listed.names[0].name, u"A");
}

TEST(NvramStoreWalk, AStoreWithoutLiveRecordsIsEmpty) {
  NvarLog log;
  log.markDeleted(log.add({.name = u"A", .guid = kVendorA, .data = {1}}));
  Store store(Store::image(log), 0, STORE_FLAG_NON_VOLATILE);
  // With the limit at the first record, the range to walk is empty from the outset.
  EXPECT_EQ(store.info().RecordLimit, store.info().FirstRecord);
  EXPECT_EQ(readVariable(u"A", kVendorA, 1, &store.info()).status, EFI_NOT_FOUND);
  EXPECT_EQ(nvtest::enumerate(1, &store.info()).names.size(), 0u);
}

TEST(NvramStoreGetVariable, SizesBuffersAndParameters) {
  NvarLog log;
  log.add({.name = u"Var", .guid = kVendorA, .data = {1, 2, 3, 4, 5, 6}, .options = {.runtime = true}});
  Store store(Store::image(log), 0, STORE_FLAG_NON_VOLATILE);
  const std::u16string var_name = u"Var";
  const CHAR16 *name = nvtest::wide(var_name);

  UINT32 attributes = 0;
  UINTN size = 0;
  // No room and a null buffer is the accepted way to ask for the size. The attributes are filled
  // in as well, although no data is returned.
  EXPECT_EQ(StoresGetVariable(name, &kVendorA, &attributes, &size, nullptr, 1, &store.info()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(attributes, kAttrNv | EFI_VARIABLE_RUNTIME_ACCESS);

  uint8_t buffer[8] = {};
  size = 5;
  EXPECT_EQ(StoresGetVariable(name, &kVendorA, nullptr, &size, buffer, 1, &store.info()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(buffer[0], 0) << "nothing is copied into a short buffer";
  size = sizeof(buffer);
  EXPECT_EQ(StoresGetVariable(name, &kVendorA, nullptr, &size, buffer, 1, &store.info()), EFI_SUCCESS);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(buffer[5], 6);
  EXPECT_EQ(buffer[6], 0);

  // The first store reports the parameter error, found or not.
  size = 5;
  // The null buffer is checked before the size: five bytes are too few for this variable, yet the
  // answer is not EFI_BUFFER_TOO_SMALL.
  EXPECT_EQ(StoresGetVariable(name, &kVendorA, nullptr, &size, nullptr, 1, &store.info()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StoresGetVariable(nvtest::wide(u"Nope"), &kVendorA, nullptr, &size, nullptr, 1, &store.info()),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(StoresGetVariable(nullptr, &kVendorA, nullptr, &size, buffer, 1, &store.info()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StoresGetVariable(name, nullptr, nullptr, &size, buffer, 1, &store.info()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StoresGetVariable(name, &kVendorA, nullptr, nullptr, buffer, 1, &store.info()), EFI_INVALID_PARAMETER);
  // With no store at all the answer is always not found.
  EXPECT_EQ(StoresGetVariable(nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr), EFI_NOT_FOUND);
}

struct AttributeCase {
  const char *title;
  image::NvarRecordOptions options;
  UINT8 store_flags;
  UINT32 expected;
};

// The non-volatile bit follows the store, the runtime and hardware error bits follow the record.
// An authentication bit needs two things at once, the record's auth attribute and an extended
// header with the matching value, 0x10 or 0x20. With one of them missing, as in the last two
// cases, the plain attributes remain.
TEST(NvramStoreGetVariable, AttributesComeFromTheRecordAndTheStore) {
  const AttributeCase cases[] = {
      {"plain", {}, STORE_FLAG_NON_VOLATILE, kAttrNv},
      {"volatile store", {}, 0, EFI_VARIABLE_BOOTSERVICE_ACCESS},
      {"runtime", {.runtime = true}, STORE_FLAG_NON_VOLATILE, kAttrNv | EFI_VARIABLE_RUNTIME_ACCESS},
      {"hardware error record",
       {.hw_error_record = true},
       STORE_FLAG_NON_VOLATILE,
       kAttrNv | EFI_VARIABLE_HARDWARE_ERROR_RECORD},
      {"authenticated write",
       {.ext = NvarExtHeader{.auth = 0x10}},
       STORE_FLAG_NON_VOLATILE,
       kAttrNv | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS},
      {"time-based authenticated write",
       {.ext = NvarExtHeader{.checksum = true, .auth = 0x20}},
       DEFAULTS_STORE_FLAGS,
       kAttrNv | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS},
      {"auth bits without the auth attribute",
       {.ext = NvarExtHeader{.auth = 0x10}, .attributes_override = 0x90},
       STORE_FLAG_NON_VOLATILE,
       kAttrNv},
      {"auth attribute without an extended header",
       {.extra_attributes = NVAR_ATTR_AUTH_WRITE},
       STORE_FLAG_NON_VOLATILE,
       kAttrNv},
  };
  for (const AttributeCase &c : cases) {
    SCOPED_TRACE(c.title);
    NvarLog log;
    log.add({.name = u"Var", .guid = kVendorA, .data = {7}, .options = c.options});
    Store store(Store::image(log), 0, c.store_flags);
    auto result = readVariable(u"Var", kVendorA, 1, &store.info());
    ASSERT_EQ(result.status, EFI_SUCCESS);
    EXPECT_EQ(result.attributes, c.expected);
    EXPECT_EQ(result.data, Bytes{7}) << "the extended header is not data";
  }
}

TEST(NvramStoreWalk, ARecordFailingItsChecksumIsSteppedOver) {
  NvarLog log;
  log.add({.name = u"Good", .guid = kVendorA, .data = {1, 2}, .options = {.ext = NvarExtHeader{.checksum = true}}});
  NvarLog::RecordId bad =
      log.add({.name = u"Bad", .guid = kVendorA, .data = {3, 4}, .options = {.ext = NvarExtHeader{.checksum = true}}});
  NvarLog::RecordId deleted =
      log.add({.name = u"Gone", .guid = kVendorA, .data = {5}, .options = {.ext = NvarExtHeader{.checksum = true}}});
  log.add({.name = u"Later", .guid = kVendorA, .data = {6}});
  // Offset 19 is 10 bytes of header, one of GUID index and eight of UCS-2 "Bad" with its
  // terminator. The data turns from 3, 4 into 2, 4; the size field is intact, so the walk still
  // gets to "Later".
  log.mutableRecords()[log.offsetOf(bad) + 19] ^= 0x01;  // its first data byte
  log.markDeleted(deleted);                              // breaks the sum too, but deleted records are not summed
  Store store(Store::image(log), 0, STORE_FLAG_NON_VOLATILE);
  EXPECT_EQ(readVariable(u"Good", kVendorA, 1, &store.info()).status, EFI_SUCCESS);
  EXPECT_EQ(readVariable(u"Bad", kVendorA, 1, &store.info()).status, EFI_NOT_FOUND);
  EXPECT_EQ(readVariable(u"Later", kVendorA, 1, &store.info()).status, EFI_SUCCESS);
  // A deleted record must still count as well formed, because an update chain may lead through it.
  EXPECT_TRUE(
      IsRecordWellFormed(reinterpret_cast<const NVAR_HEADER *>(store.base() + log.offsetOf(deleted)), &store.info()));
}

// NVRAM holds Boot, an 8-bit Lang and Setup; the default set holds its own
// Setup (shadowed), ExtraSetting, and a UCS-2 Lang, which differs from the 8-bit one
// by encoding and so is listed too.
class TwoStores : public testing::Test {
 protected:
  TwoStores()
      : nvram_(Store::image(nvramLog()), 0, NVRAM_STORE_FLAGS),
        defaults_(defaultsLog().defaultSet(), 0, DEFAULTS_STORE_FLAGS) {
    // The infos are copied into one array in search order. Changes to LastReturned or ListIndex
    // made through stores_ do not reach the infos inside nvram_ and defaults_.
    stores_[0] = nvram_.info();
    stores_[1] = defaults_.info();
  }
  static NvarLog nvramLog() {
    NvarLog log;
    log.add({.name = u"Boot", .guid = kVendorA, .data = {1}});
    log.add({.name = u"Lang", .guid = kVendorA, .data = {'e', 'n'}, .encoding = NameEncoding::kAscii});
    log.add({.name = u"Setup", .guid = kVendorB, .data = {2}});
    return log;
  }
  static NvarLog defaultsLog() {
    NvarLog log;
    log.add({.name = u"Setup", .guid = kVendorB, .data = {0xD1}});
    log.add({.name = u"ExtraSetting", .guid = kVendorB, .data = {0xD2}});
    log.add({.name = u"Lang", .guid = kVendorA, .data = {0xD3}});
    log.add({.name = u"Boot", .guid = kVendorB, .data = {0xD4}});  // other GUID: not shadowed
    return log;
  }

  // The whole list by `walk`, by walks and again through a name index.
  void expectWholeList(nvtest::Enumeration (*walk)(UINT32, NVRAM_STORE_INFO *, size_t)) {
    // Seven records give six names: "Setup" of the default set has the name and GUID of one in
    // NVRAM and is dropped. The index may speed up the walk but must not change the list.
    const std::vector<nvtest::Listed> expected = {{u"Boot", kVendorA},  {u"Lang", kVendorA},
                                                  {u"Setup", kVendorB}, {u"ExtraSetting", kVendorB},
                                                  {u"Lang", kVendorA},  {u"Boot", kVendorB}};
    for (bool indexed : {false, true}) {
      SCOPED_TRACE(indexed ? "with a name index" : "by walks");
      std::optional<nvtest::NameIndex> index;
      if (indexed) index.emplace(2, stores_);
      auto listed = walk(2, stores_, 10000);
      EXPECT_EQ(listed.names, expected);
      EXPECT_EQ(listed.end, EFI_NOT_FOUND);
      EXPECT_EQ(listed.final_name, u"");
      // Detaches the index before it is destroyed at the end of this pass, so the next walk cannot
      // follow a pointer to it.
      stores_[0].ListIndex = nullptr;
    }
  }

  Store nvram_;
  Store defaults_;
  NVRAM_STORE_INFO stores_[2];
};

TEST_F(TwoStores, EnumerationListsNvramThenUnshadowedDefaultsAndEndsEmpty) {
  expectWholeList(nvtest::enumerate);
  // The earliest store answers reads.
  EXPECT_EQ(readVariable(u"Setup", kVendorB, 2, stores_).data, Bytes{2});
  EXPECT_EQ(readVariable(u"ExtraSetting", kVendorB, 2, stores_).data, Bytes{0xD2});
  EXPECT_EQ(readVariable(u"Setup", kVendorB, 2, stores_).attributes, kAttrNv);
}

TEST_F(TwoStores, AnEightBitNameIsReturnedWidenedAndSizedAsUcs2) {
  CHAR16 name[16] = {};
  EFI_GUID guid{};
  UINT32 cursor = 0;
  UINTN size = sizeof(name);
  ASSERT_EQ(StoresGetNextVariableName(&size, name, &guid, 2, stores_, &cursor), EFI_SUCCESS);  // Boot
  // "Lang" with its terminator is five characters, 10 bytes once widened, so 9 is one byte short.
  // The buffer keeps "Boot" as the place to go on from; the same call with room for 10 bytes then
  // gives "Lang" and does not skip it.
  size = 9;
  EXPECT_EQ(StoresGetNextVariableName(&size, name, &guid, 2, stores_, &cursor), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(name)), u"Boot") << "the name is kept for the retry";
  size = 10;
  ASSERT_EQ(StoresGetNextVariableName(&size, name, &guid, 2, stores_, &cursor), EFI_SUCCESS);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(name)), u"Lang");
}

// A refused step across the boundary must leave the enumeration state so that the retry gives
// ExtraSetting, and neither repeats Setup nor moves on to the name after.
TEST_F(TwoStores, RetryingAfterBufferTooSmallAtTheStoreBoundaryListsNothingTwice) {
  // The step from Setup to ExtraSetting (the first name of the default set)
  // is answered "too small" too.
  expectWholeList(nvtest::enumerateRetrying);
}

struct HostileNameCase {
  const char *title;
  std::vector<NvarVariable> nvram;
};

// Names the enumeration cannot hand back as a place to go on from: an empty
// name means "start again", and a name stored twice is found at its first
// record. Neither may restart the enumeration or list a name twice, for a
// caller with room to spare and for one that retries after "too small".
TEST(NvramStoreEnumeration, EmptyAndRepeatedNamesNeitherLoopNorRepeat) {
  // In the last case both records are in one store, where a search for "Boot" matches either
  // encoding, so the copy is left out. In TwoStores the two encodings of "Lang" are in different
  // stores and both are listed.
  const HostileNameCase cases[] = {
      {"empty name",
       {{.name = u"Boot", .guid = kVendorA, .data = {1}},
        {.name = u"", .guid = kVendorA, .data = {2}},
        {.name = u"Setup", .guid = kVendorA, .data = {3}}}},
      {"empty 8-bit name first",
       {{.name = u"", .guid = kVendorA, .data = {2}, .encoding = NameEncoding::kAscii},
        {.name = u"Boot", .guid = kVendorA, .data = {1}},
        {.name = u"Setup", .guid = kVendorA, .data = {3}}}},
      {"same name twice, the copy last",
       {{.name = u"Boot", .guid = kVendorA, .data = {1}},
        {.name = u"Setup", .guid = kVendorA, .data = {3}},
        {.name = u"Boot", .guid = kVendorA, .data = {4}}}},
      {"same name in the other encoding",
       {{.name = u"Boot", .guid = kVendorA, .data = {1}},
        {.name = u"Setup", .guid = kVendorA, .data = {3}},
        {.name = u"Boot", .guid = kVendorA, .data = {4}, .encoding = NameEncoding::kAscii}}},
  };
  NvarLog defaults;
  defaults.add({.name = u"Extra", .guid = kVendorB, .data = {9}});
  for (const HostileNameCase &c : cases) {
    SCOPED_TRACE(c.title);
    NvarLog log;
    for (const NvarVariable &variable : c.nvram) log.add(variable);
    Store nvram(Store::image(log), 0, NVRAM_STORE_FLAGS);
    Store other(defaults.defaultSet(), 0, DEFAULTS_STORE_FLAGS);
    NVRAM_STORE_INFO stores[2] = {nvram.info(), other.info()};
    const std::vector<nvtest::Listed> expected = {{u"Boot", kVendorA}, {u"Setup", kVendorA}, {u"Extra", kVendorB}};
    for (bool indexed : {false, true}) {
      std::optional<nvtest::NameIndex> index;
      if (indexed) index.emplace(2, stores);
      // Both walks use the same infos and index, so the second also shows that a finished
      // enumeration does not disturb the next one.
      for (auto walk : {nvtest::enumerate, nvtest::enumerateRetrying}) {
        auto listed = walk(2, stores, 100);
        EXPECT_EQ(listed.end, EFI_NOT_FOUND);
        EXPECT_EQ(listed.names, expected);
      }
      stores[0].ListIndex = nullptr;
    }
    // Lookups still answer from the first record of a name.
    EXPECT_EQ(readVariable(u"Boot", kVendorA, 2, stores).data, Bytes{1});
  }
}

TEST_F(TwoStores, ANameNoStoreHoldsIsAParameterError) {
  CHAR16 name[8] = {'Z', 'z', 0};
  EFI_GUID guid = kVendorA;
  // Starts at 1 to show that a failed search puts the cursor back to 0. The name passed in is the
  // place to continue from, so an unknown one is an error and not the end of the list.
  UINT32 cursor = 1;
  UINTN size = sizeof(name);
  EXPECT_EQ(StoresGetNextVariableName(&size, name, &guid, 2, stores_, &cursor), EFI_INVALID_PARAMETER);
  EXPECT_EQ(cursor, 0u);
  EXPECT_EQ(StoresGetNextVariableName(nullptr, name, &guid, 2, stores_, &cursor), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StoresGetNextVariableName(&size, nullptr, &guid, 2, stores_, &cursor), EFI_INVALID_PARAMETER);
}

TEST_F(TwoStores, AStaleLastReturnedFallsBackToASearch) {
  // Continue from a name the store did not return last.
  CHAR16 name[8] = {'B', 'o', 'o', 't', 0};
  EFI_GUID guid = kVendorA;
  UINT32 cursor = 0;
  // LastReturned is a shortcut and has to be checked against the name passed in. This address
  // inside the first record does not match "Boot", so the name must be searched for before "Lang"
  // can follow.
  stores_[0].LastReturned = reinterpret_cast<const NVAR_HEADER *>(stores_[0].FirstRecord + 1);  // not a record
  UINTN size = sizeof(name);
  ASSERT_EQ(StoresGetNextVariableName(&size, name, &guid, 2, stores_, &cursor), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(name)), u"Lang");
}

}  // namespace
