// The DVAR store reader over copies made by the image tools: the choice of
// copy and its walk limit, which record of an item answers, GUID numbers,
// the records that end a walk, and the sizes an item is read with. Copies
// end at a guard page, so a read past a copy faults.
#include "variables/dvar_reader.h"

#include <gtest/gtest.h>

#include <optional>

#include "board/board.h"
#include "image/dvar/dvar_copies.h"
#include "image/dvar/dvar_log.h"
#include "image/flash.h"
#include "image/guid.h"
#include "scenarios/demo_image.h"
#include "tests/variables/store_fixture.h"

namespace {

using image::Bytes;
using image::DvarLog;
using image::DvarRecord;
using nvtest::GuardedBytes;

// The namespace that item() and the read helpers use unless a test names another.
const EFI_GUID kSpace = image::parseGuid("417ACEE0-6FA9-4A82-99D7-F9B1DD271E48");
const EFI_GUID kOther = image::parseGuid("8B698ACF-04EB-43BF-B797-270C58278C27");

// A record with a numeric id. The other fields keep the defaults of DvarRecord, so a test spells
// out just what it is about.
DvarRecord item(uint32_t key, Bytes data, uint8_t type = DVAR_RECORD_CURRENT) {
  return {.guid = kSpace, .id = key, .data = std::move(data), .type = type};
}

struct Read {
  EFI_STATUS status;
  UINTN size;
  Bytes data;
};

// The buffer really has room bytes, and on failure data keeps its filler, so the status has to be
// looked at first. The cursor is passed by reference because a lookup moves it, and tests then
// examine the record it stopped on.
Read readItem(DVAR_CURSOR &cursor, uint32_t key, const EFI_GUID &space = kSpace, UINTN room = 64) {
  Read out{0, room, Bytes(room, 0xCC)};
  out.status = DvarGetItem(&cursor, key, &space, &out.size, out.data.data());
  if (out.status == EFI_SUCCESS) out.data.resize(out.size);
  return out;
}

// One copy in guarded memory with a cursor opened over it.
class OneCopy {
 public:
  // Copy B is null, so the choice between copies plays no part here, and the copy's size is the
  // number of bytes given. That lets a test hand in a copy cut to an odd length.
  explicit OneCopy(const Bytes &copy) : memory_(copy) {
    DvarOpenCopies(memory_.data(), nullptr, static_cast<UINT32>(memory_.size()), &cursor_);
  }
  OneCopy(const DvarLog &log, const image::DvarCopyOptions &options = {})
      : OneCopy(image::buildDvarCopy(log, options)) {}
  // Gives access to the fields of the record found last and lets a test walk the records by hand.
  DVAR_CURSOR &cursor() { return cursor_; }
  Read read(uint32_t key, const EFI_GUID &space = kSpace) { return readItem(cursor_, key, space); }
  bool has(uint32_t key) { return read(key).status == EFI_SUCCESS; }

 private:
  GuardedBytes memory_;
  DVAR_CURSOR cursor_{};
};

// --- Copy choice and walk limit ---

enum class Header { kErased, kActive, kRetiring, kUnknownState, kNoSignature, kUsedPastCopy };

constexpr uint32_t kCopySize = 0x800;

// Each copy holds item 1 with its own byte; the two logs differ in length,
// so the limit shows which copy's used size was taken.
struct TestCopy {
  Bytes bytes;
  // The length of the log itself, whatever the header says. It differs from the header's figure
  // for kUsedPastCopy and is filled in even for an erased copy, which holds no log.
  uint32_t used;
};

// mark is the data of the records, so reading item 1 tells which copy answered. The items are
// numbered from 1 up to records.
TestCopy copyWith(Header header, uint8_t mark, size_t records) {
  DvarLog log;
  for (size_t i = 0; i < records; i++) log.add(item(static_cast<uint32_t>(1 + i), {mark}));
  // An erased copy has no header to set options for, so it is returned early; the kErased case in
  // the switch just completes the enumeration.
  if (header == Header::kErased) return {image::erasedDvarCopy(kCopySize), log.usedSize()};
  image::DvarCopyOptions options{.size = kCopySize};
  switch (header) {
    case Header::kActive: options.state = DVAR_STATE_ACTIVE; break;
    case Header::kRetiring: options.state = DVAR_STATE_RETIRING; break;
    case Header::kUnknownState: options.state = 0x7E; break;
    case Header::kNoSignature: options.signature = false; break;
    // 0x800 + 0x1000 = 0x1800, well past the end of the copy.
    case Header::kUsedPastCopy: options.used_size = kCopySize + 0x1000; break;
    case Header::kErased: break;
  }
  return {image::buildDvarCopy(log, options), log.usedSize()};
}

// Copy A is chosen if it has its signature and is active; otherwise copy B is taken, whatever its
// state. The used size is the limit if the chosen copy has its signature, a known state and a used
// size that fits; otherwise the walk may run to the end of the copy.
TEST(DvarOpen, ChoosesTheCopyAndItsWalkLimitForEachHeaderPair) {
  enum class Limit { kUsedSize, kCopySize };
  struct Case {
    const char *title;
    Header a, b;
    char chosen;  // 'A' or 'B'
    Limit limit;
    std::optional<uint8_t> item_1;  // what item 1 reads, nullopt: not found
  };
  // With A retiring and B erased, the erased B is chosen and item 1 is not found, although A holds
  // it. An unknown state or a lacking signature in B does not stop its records from being read; it
  // just replaces the used size by the copy size.
  const Case cases[] = {
      {"both active", Header::kActive, Header::kActive, 'A', Limit::kUsedSize, 0xA},
      {"A active, B erased", Header::kActive, Header::kErased, 'A', Limit::kUsedSize, 0xA},
      {"A active, B retiring", Header::kActive, Header::kRetiring, 'A', Limit::kUsedSize, 0xA},
      {"A erased, B active", Header::kErased, Header::kActive, 'B', Limit::kUsedSize, 0xB},
      {"A retiring, B active", Header::kRetiring, Header::kActive, 'B', Limit::kUsedSize, 0xB},
      {"A erased, B retiring", Header::kErased, Header::kRetiring, 'B', Limit::kUsedSize, 0xB},
      {"A retiring, B erased", Header::kRetiring, Header::kErased, 'B', Limit::kCopySize, std::nullopt},
      {"both erased", Header::kErased, Header::kErased, 'B', Limit::kCopySize, std::nullopt},
      {"A of an unknown state, B unknown", Header::kUnknownState, Header::kUnknownState, 'B', Limit::kCopySize, 0xB},
      {"A active without signature, B active", Header::kNoSignature, Header::kActive, 'B', Limit::kUsedSize, 0xB},
      {"A erased, B active without signature", Header::kErased, Header::kNoSignature, 'B', Limit::kCopySize, 0xB},
      {"A active with a used size past the copy", Header::kUsedPastCopy, Header::kActive, 'A', Limit::kCopySize, 0xA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    // Two records against three give the logs different used sizes, so a limit taken from the
    // wrong copy would not pass.
    TestCopy a = copyWith(c.a, 0xA, 2), b = copyWith(c.b, 0xB, 3);
    GuardedBytes copy_a(a.bytes), copy_b(b.bytes);
    // Left uninitialized, so the checks below rely on the open call to set the base, limit, offset
    // and length.
    DVAR_CURSOR cursor;
    DvarOpenCopies(copy_a.data(), copy_b.data(), kCopySize, &cursor);
    EXPECT_EQ(cursor.Base, c.chosen == 'A' ? copy_a.data() : copy_b.data());
    const uint32_t used = c.chosen == 'A' ? a.used : b.used;
    EXPECT_EQ(cursor.Limit, c.limit == Limit::kUsedSize ? used : kCopySize);
    EXPECT_EQ(cursor.Offset, DVAR_FIRST_RECORD);
    // Length 0 means that no record has been read yet; the first DvarNextRecord call parses the
    // one at DVAR_FIRST_RECORD.
    EXPECT_EQ(cursor.Length, 0u);
    Read read = readItem(cursor, 1);
    if (c.item_1) {
      EXPECT_EQ(read.status, EFI_SUCCESS);
      EXPECT_EQ(read.data, Bytes{*c.item_1});
    } else {
      EXPECT_EQ(read.status, EFI_NOT_FOUND);
    }
  }
}

TEST(DvarOpen, MissingCopiesAndAreaGiveAnEmptyStore) {
  DVAR_CURSOR cursor;
  // A null area leaves a null base, and both the walk and the lookup must cope with that cursor
  // without touching memory.
  DvarOpenStore(nullptr, &cursor);
  EXPECT_EQ(cursor.Base, nullptr);
  EXPECT_FALSE(DvarNextRecord(&cursor));
  EXPECT_EQ(readItem(cursor, 1).status, EFI_NOT_FOUND);

  GuardedBytes copy_b(copyWith(Header::kActive, 0xB, 1).bytes);
  DvarOpenCopies(nullptr, copy_b.data(), kCopySize, &cursor);
  EXPECT_EQ(readItem(cursor, 1).data, Bytes{0xB}) << "no copy A: copy B";
}

TEST(DvarOpen, ReadsTheDemoCopiesWhereTheFlashAreaHobPutsThem) {
  image::FlashImage flash;
  const uint64_t size = image::kDvarCopyBAddress + image::kDvarCopySize - image::kDvarCopyAAddress;
  flash.place(image::kDvarCopyAAddress, scenarios::demoFlashRegion(image::kDvarCopyAAddress, size));
  board::Board::instance().loadFlash(flash.bytes());
  DVAR_CURSOR cursor;
  DvarOpenStore(&gFlashArea, &cursor);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(cursor.Base), image::kDvarCopyAAddress);
  EXPECT_EQ(readItem(cursor, 0x9042).data, Bytes{0x01});
  EXPECT_EQ(readItem(cursor, 0x1042).data, (Bytes{0xF8, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(readItem(cursor, 0x0500).data, Bytes{0x22});
  EXPECT_EQ(readItem(cursor, 0x0501).data, Bytes{0x33});
  Read blob = readItem(cursor, 0x0700, kSpace, 400);
  ASSERT_EQ(blob.size, 300u);
  EXPECT_EQ(blob.data[299], 299 % 256);
}

TEST(DvarWalk, ARecordReachingExactlyToTheLimitIsValidAndOneByteMoreEndsTheWalk) {
  DvarLog log;
  log.add(item(1, {0x11}));
  log.add(item(2, {0x22, 0x23}));
  // The used size equals the offset just behind the last record, which makes it the limit the
  // second record ends on.
  const uint32_t end = log.usedSize();
  struct Case {
    uint32_t used;
    bool second_found;
  };
  // With end - 1 the second record reaches one byte past the limit and is dropped. With end + 1 a
  // single spare byte follows it, too little for another record, and must not spoil the ones
  // before. Item 1 is found in all three cases.
  for (Case c : {Case{end, true}, Case{end - 1, false}, Case{end + 1, true}}) {
    SCOPED_TRACE(c.used);
    OneCopy store(log, {.used_size = c.used});
    EXPECT_TRUE(store.has(1));
    EXPECT_EQ(store.has(2), c.second_found);
  }
}

TEST(DvarWalk, ARecordAtTheVeryEndOfTheCopyIsReadWithoutReadingPastIt) {
  constexpr uint32_t kSize = 0x40;
  // Encoding an item without data measures its fixed fields, so the sizes below follow the record
  // format instead of repeating numbers.
  const size_t fields = DvarLog{}.encode(item(1, {})).size();  // everything but the data
  DvarLog exact;
  // The data fills what the header and the fields leave of the 64 bytes, so the record's last byte
  // is also the copy's last byte, directly in front of the guard page.
  exact.add(item(1, Bytes(kSize - DVAR_FIRST_RECORD - fields, 0x77)));
  ASSERT_EQ(exact.usedSize(), kSize);
  OneCopy whole(exact, {.size = kSize});
  EXPECT_EQ(whole.read(1).size, kSize - DVAR_FIRST_RECORD - fields);

  DvarLog longer;
  longer.add(item(1, Bytes(kSize - DVAR_FIRST_RECORD - fields + 1, 0x77)));
  // The copy is built one byte larger so that the longer record fits, then loses that byte. The
  // record would end at 0x41 in a copy of 0x40 bytes, so it must be refused before its data is
  // read.
  Bytes copy = image::buildDvarCopy(longer, {.size = kSize + 1});
  copy.pop_back();  // the copy ends one byte before the record does
  OneCopy cut(copy);
  EXPECT_EQ(cut.read(1).status, EFI_NOT_FOUND);
}

// --- Which record answers ---

TEST(DvarFind, ACurrentRecordWinsWhereverItStandsElseTheLastUpdatingOne) {
  struct Step {
    uint8_t type;
    uint8_t value;
  };
  struct Case {
    const char *title;
    std::vector<Step> records;  // for (kSpace, 7), other items between them
    std::optional<uint8_t> answer;
  };
  constexpr uint8_t kCur = DVAR_RECORD_CURRENT, kUpd = DVAR_RECORD_UPDATING, kDel = DVAR_RECORD_DELETED;
  // Taking updating 1, current 2, updating 3: the answer is 2, since a current record beats
  // updating ones on either side. Without a current record the last updating one counts, so 1, 2,
  // 3 gives 3. Of two current records the first answers, and deleted ones are passed over without
  // ending the walk.
  const Case cases[] = {
      {"updating, then current", {{kUpd, 1}, {kCur, 2}}, 2},
      {"current, then updating", {{kCur, 2}, {kUpd, 1}}, 2},
      {"updating, current, updating", {{kUpd, 1}, {kCur, 2}, {kUpd, 3}}, 2},
      {"updating alone", {{kUpd, 1}}, 1},
      {"three updating", {{kUpd, 1}, {kUpd, 2}, {kUpd, 3}}, 3},
      {"deleted around an updating one", {{kDel, 1}, {kUpd, 2}, {kDel, 3}}, 2},
      {"deleted alone", {{kDel, 1}}, std::nullopt},
      {"two current: the first", {{kCur, 1}, {kCur, 2}}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    DvarLog log;
    // A different item stands first, so the answer is not simply the first record of the log.
    log.add(item(6, {0x66}));
    for (const Step &step : c.records) {
      log.add(item(7, {step.value}, step.type));
      // Item 8 gets the same type as the step before it, so a search that looked at the type
      // without the id would return 0x88.
      log.add(item(8, {0x88}, step.type));
    }
    OneCopy store(log);
    Read read = store.read(7);
    if (c.answer) {
      EXPECT_EQ(read.status, EFI_SUCCESS);
      EXPECT_EQ(read.data, Bytes{*c.answer});
      // An updating record can answer only once the rest of the log has shown no current one. The
      // cursor must then be back on that record and not on the item 8 behind it.
      EXPECT_EQ(store.cursor().NumericId, 7u) << "the cursor stays on the record found";
    } else {
      EXPECT_EQ(read.status, EFI_NOT_FOUND);
    }
  }
}

TEST(DvarFind, MatchesByNamespaceAndNumericIdOnly) {
  DvarLog log;
  log.add(item(7, {0x01}));
  // The same id in another namespace, which must not answer for kSpace or be hidden by the record
  // before it.
  log.add({.guid = kOther, .id = 7, .data = {0x02}});
  log.add({.guid = kSpace, .name = u"Seven", .data = {0x03}});
  log.add({.guid = kSpace, .name = u"Ascii", .ascii_name = true, .data = {0x04}});
  log.add({.guid = kSpace, .id = 0x12345678, .data = {0x05}, .attributes = 0xCAFEF00D});
  OneCopy store(log);
  EXPECT_EQ(store.read(7).data, Bytes{0x01});
  EXPECT_EQ(store.read(7, kOther).data, Bytes{0x02});
  EXPECT_EQ(store.read(0x12345678).data, Bytes{0x05}) << "4-byte id and attributes";
  // The attributes belong to the record the cursor stands on, so they are checked before the next
  // read moves it.
  EXPECT_EQ(store.cursor().Attributes, 0xCAFEF00Du);
  EXPECT_EQ(store.read(0).status, EFI_NOT_FOUND) << "key 0 never matches a named record";
  EXPECT_EQ(store.read(7, image::parseGuid("00000000-0000-0000-0000-000000000007")).status, EFI_NOT_FOUND);

  // The named records parse with their names in place.
  DVAR_CURSOR &cursor = store.cursor();
  // Rewinding puts the cursor before the first record, so three steps lead to the third one,
  // "Seven".
  DvarRewind(&cursor);
  ASSERT_TRUE(DvarNextRecord(&cursor) && DvarNextRecord(&cursor) && DvarNextRecord(&cursor));
  // Five characters of two bytes each; the stored length counts no NUL. NameOffset is relative to
  // the start of the copy.
  EXPECT_EQ(cursor.NameLength, 10u) << "UCS-2 \"Seven\"";
  EXPECT_EQ(std::memcmp(cursor.Base + cursor.NameOffset, u"Seven", 10), 0);
  ASSERT_TRUE(DvarNextRecord(&cursor));
  EXPECT_EQ(cursor.Flags & DVAR_FLAG_ASCII_NAME, DVAR_FLAG_ASCII_NAME);
  EXPECT_EQ(std::memcmp(cursor.Base + cursor.NameOffset, "Ascii", 5), 0);
}

TEST(DvarFind, AGuidNumberCountsFromItsFirstDefinitionOn) {
  using image::DvarGuidForm;
  DvarLog log;
  // The number is asked for before any record is added, so the first record can use it ahead of
  // its definition.
  const uint32_t number = log.guidNumber(kSpace);
  // Named by number before any record defines it: invisible.
  log.add({.guid = kSpace, .id = 1, .data = {0x01}, .guid_form = DvarGuidForm::kNumberOnly});
  // From this record on the number stands for kSpace. The walk goes forward, so record 1 stays
  // unmatched even though the definition follows right after it.
  log.add({.guid = kSpace, .id = 2, .data = {0x02}});  // defines the number
  log.add({.guid = kSpace, .id = 3, .data = {0x03}});  // reuses it
  // A second definition with another number does not replace the first.
  log.add({.guid = kSpace, .id = 4, .data = {0x04}, .guid_form = DvarGuidForm::kCarry, .guid_number = 9});
  log.add({.guid = kOther, .id = 5, .data = {0x05}});
  OneCopy store(log);
  EXPECT_EQ(store.read(1).status, EFI_NOT_FOUND);
  EXPECT_EQ(store.read(2).data, Bytes{0x02});
  EXPECT_EQ(store.read(3).data, Bytes{0x03});
  EXPECT_EQ(store.cursor().GuidOffset, DVAR_NO_GUID) << "the number alone, defined once";
  EXPECT_EQ(store.cursor().GuidNumber, number);
  // Record 4 carries the right GUID, but its number is 9 while kSpace is already bound to the
  // first number, so it does not match. The walk still goes on to record 5.
  EXPECT_EQ(store.read(4).status, EFI_NOT_FOUND);
  EXPECT_EQ(store.read(5, kOther).data, Bytes{0x05});
  EXPECT_NE(store.cursor().GuidNumber, number);
}

// --- Records that end the walk ---

TEST(DvarWalk, AnInvalidOrCutRecordEndsTheWalk) {
  struct Case {
    const char *title;
    DvarRecord record;
    bool ends_walk;
  };
  // Applies one change to an otherwise valid item 5, so a walk that ends can be blamed on that
  // change alone.
  auto with = [](auto change) {
    DvarRecord record = item(5, {0x55});
    change(record);
    return record;
  };
  // Both valid entries must let the walk continue; flag 4 is accepted when the record carries what
  // it announces. A type, width, flag, number or data size outside the format leaves no dependable
  // way to the next record, so the walk stops there instead of skipping it.
  const Case cases[] = {
      {"a valid record", item(5, {0x55}), false},
      {"flag 4, carried", with([](DvarRecord &r) { r.flag4 = true; }), false},
      {"attributes width code 3", with([](DvarRecord &r) { r.widths.attributes = 0; }), true},
      {"GUID number width code 3", with([](DvarRecord &r) { r.widths.guid_number = 0; }), true},
      {"id width code 3", with([](DvarRecord &r) { r.widths.id = 0; }), true},
      {"data size width code 3", with([](DvarRecord &r) { r.widths.data_size = 0; }), true},
      {"flag 0x08", with([](DvarRecord &r) { r.reserved_flags = 0x08; }), true},
      {"flag 0x20", with([](DvarRecord &r) { r.reserved_flags = 0x20; }), true},
      {"flag 0x80", with([](DvarRecord &r) { r.reserved_flags = 0x80; }), true},
      {"type 0x00 (erased)", with([](DvarRecord &r) { r.type = 0x00; }), true},
      {"type 0x07", with([](DvarRecord &r) { r.type = 0x07; }), true},
      {"no data", with([](DvarRecord &r) { r.data.clear(); }), true},
      {"GUID number 0", with([](DvarRecord &r) { r.guid_number = 0; }), true},
      {"numeric id 0", with([](DvarRecord &r) { r.id = 0; }), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    DvarLog log;
    // The record under test stands between two valid ones. Item 4 must be found in each case, and
    // item 6 is found just when the walk gets past the middle record.
    log.add(item(4, {0x44}));
    log.add(c.record);
    log.add(item(6, {0x66}));
    OneCopy store(log);
    EXPECT_TRUE(store.has(4));
    EXPECT_EQ(store.has(6), !c.ends_walk);
  }
}

TEST(DvarWalk, ADamagedTailHidesNothingBeforeIt) {
  DvarLog log;
  log.add(item(4, {0x44}));
  const DvarRecord torn = item(5, {0x55, 0x56, 0x57});
  const size_t whole = log.encode(torn).size();
  // The tears leave one byte, three bytes, and the whole record but its last byte, so the cut
  // falls early in the record as well as inside its data.
  for (size_t kept : {size_t{1}, size_t{3}, whole - 1}) {
    SCOPED_TRACE(kept);
    DvarLog damaged = log;
    damaged.appendTorn(torn, kept);
    OneCopy store(damaged, {.size = 0x100});
    EXPECT_TRUE(store.has(4));
    EXPECT_FALSE(store.has(5));
    DVAR_CURSOR &cursor = store.cursor();
    DvarRewind(&cursor);
    EXPECT_TRUE(DvarNextRecord(&cursor));
    EXPECT_FALSE(DvarNextRecord(&cursor));
    // After the end a further step must fail too, and Length 0 marks that the cursor stands on no
    // record.
    EXPECT_FALSE(DvarNextRecord(&cursor)) << "the walk stays ended";
    EXPECT_EQ(cursor.Length, 0u);
  }
  DvarLog raw = log;
  raw.appendRaw({0xFA, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});  // flags complement to 0x04: a GUID past the end
  OneCopy store(raw, {.size = 0x40});
  EXPECT_TRUE(store.has(4));
}

// --- Sizes ---

TEST(DvarGetItem, SizesFollowTheStoredData) {
  DvarLog log;
  log.add(item(2, {0x12, 0x34}));
  OneCopy store(log);
  struct Case {
    UINTN room;
    bool give_data;
    EFI_STATUS status;
    UINTN size;
    bool copied;
  };
  // If the room is too small the size becomes the 2 bytes needed, unlike DefaultsGetItem, which
  // leaves it alone. Room 0 without a buffer thus asks for the size. Room 8 shrinks to 2 on
  // success, and a null buffer with enough room succeeds without a copy.
  const Case cases[] = {
      {1, true, EFI_BUFFER_TOO_SMALL, 2, false}, {0, false, EFI_BUFFER_TOO_SMALL, 2, false},
      {2, true, EFI_SUCCESS, 2, true},           {8, true, EFI_SUCCESS, 2, true},
      {8, false, EFI_SUCCESS, 2, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.room);
    Bytes buffer(8, 0xCC);
    UINTN size = c.room;
    // One cursor serves the whole table of cases, so each lookup has to start again from the first
    // record to find item 2 anew.
    EXPECT_EQ(DvarGetItem(&store.cursor(), 2, &kSpace, &size, c.give_data ? buffer.data() : nullptr), c.status);
    EXPECT_EQ(size, c.size);
    // The filler 0xCC differs from the stored 0x12, so the first byte shows whether the value was
    // copied; a failed call must leave the buffer as it was.
    EXPECT_EQ(buffer[0], c.copied ? 0x12 : 0xCC);
  }
  UINTN size = 5;
  EXPECT_EQ(DvarGetItem(&store.cursor(), 3, &kSpace, &size, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(size, 5u) << "a missing item leaves the size alone";
}

}  // namespace
