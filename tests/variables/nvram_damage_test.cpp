// Damaged stores: every operation ends, answers from inside the store, and
// keeps what is still intact visible. The stores end at a guard page, so a
// read past the end faults here even without AddressSanitizer.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "image/nvram/nvar_log.h"
#include "tests/variables/store_fixture.h"
#include "variables/nvram_store.h"

namespace {

using image::Bytes;
using image::NvarExtHeader;
using image::NvarLog;
using nvtest::kVendorA;
using nvtest::readVariable;
using nvtest::Store;

// Every read the firmware can make of a store: open it, open a default set
// in it, enumerate, read every listed name and follow every chain.
void exercise(Store &store) {
  // Zeroed because a null StoreBase is what later says that no default set was opened.
  NVRAM_STORE_INFO defaults{};
  if (OpenDefaultsStore(nvtest::wide(u"StdDefaults"), &store.info(), &defaults) != nullptr) {
    // The set must lie wholly within its parent store. A failed ASSERT returns from this helper
    // only, so the calling test still goes on to its next case.
    ASSERT_GE(defaults.StoreBase, store.info().StoreBase);
    ASSERT_LE(defaults.StoreBase + defaults.StoreSize, store.info().StoreBase + store.info().StoreSize);
  }
  NVRAM_STORE_INFO list[2] = {store.info(), defaults};
  // list[1] is filled either way; the count is what keeps an unopened default set out of the
  // calls.
  UINT32 count = defaults.StoreBase != nullptr ? 2 : 1;
  auto listed = nvtest::enumerate(count, list);
  ASSERT_NE(listed.end, EFI_ABORTED) << "the enumeration did not end";
  for (const auto &entry : listed.names) {
    // The lookup uses the GUID that the enumeration gave, even if damage changed it, so whatever
    // is listed must also be readable.
    auto result = readVariable(entry.name, entry.guid, count, list);
    EXPECT_EQ(result.status, EFI_SUCCESS);
    EXPECT_LE(result.size, store.info().StoreSize);
  }
}

struct DamageCase {
  const char *title;
  std::function<void(NvarLog &)> damage;  // applied between the records "A" and "B"
  bool damaged_visible;
  // Has to match the name that the damage function adds, or an invisible record would pass for the
  // wrong reason.
  std::u16string name = u"D";
};

std::vector<DamageCase> damageCases() {
  return {
      {"Next past the end",
       [](NvarLog &log) { log.setNext(log.add({.name = u"D", .guid = kVendorA, .data = {1}}), 0xFFFFFE); }, false},
      {"Next shorter than the record",
       [](NvarLog &log) { log.setNext(log.add({.name = u"D", .guid = kVendorA, .data = {1}}), 4); }, false},
      {"GUID index past the table",
       [](NvarLog &log) { log.add({.name = u"D", .guid = kVendorA, .data = {1}, .guid_index = 250}); }, false},
      {"GUID index into the records",
       [](NvarLog &log) { log.add({.name = u"D", .guid = kVendorA, .data = {1}, .guid_index = 31}); }, false},
      {"extended header longer than the record",
       [](NvarLog &log) {
         log.add(
             {.name = u"D", .guid = kVendorA, .data = {1}, .options = {.ext = NvarExtHeader{.stored_size = 0xFFF0}}});
       },
       false},
      {"extended header over the name",
       [](NvarLog &log) {
         log.add({.name = u"D", .guid = kVendorA, .data = {1}, .options = {.ext = NvarExtHeader{.stored_size = 12}}});
       },
       false},
      {"extended header of one byte",
       [](NvarLog &log) {
         log.add({.name = u"D", .guid = kVendorA, .data = {1}, .options = {.ext = NvarExtHeader{.stored_size = 1}}});
       },
       false},
      {"name without its terminator",
       [](NvarLog &log) {
         NvarLog::RecordId d = log.add({.name = u"DD", .guid = kVendorA, .data = {}});
         Bytes &bytes = log.mutableRecords();
         bytes[log.offsetOf(d) + 15] = 'X';  // the first byte of the terminator
       },
       false, u"DD"},
      {"extended header exactly the rest of the record is fine",
       [](NvarLog &log) {
         log.add({.name = u"D", .guid = kVendorA, .data = {1, 2}, .options = {.ext = NvarExtHeader{.padding = 0}}});
       },
       true},
  };
}

TEST(NvramDamage, MalformedRecordsAreInvisibleAndTheRestStaysReadable) {
  for (const DamageCase &c : damageCases()) {
    SCOPED_TRACE(c.title);
    NvarLog log;
    log.add({.name = u"A", .guid = kVendorA, .data = {0xA}});
    c.damage(log);
    log.add({.name = u"B", .guid = kVendorA, .data = {0xB}});
    Store store(Store::image(log, 0x200), 0, STORE_FLAG_NON_VOLATILE);
    EXPECT_EQ(readVariable(u"A", kVendorA, 1, &store.info()).status, EFI_SUCCESS);
    EXPECT_EQ(readVariable(u"B", kVendorA, 1, &store.info()).status, EFI_SUCCESS);
    auto damaged = readVariable(c.name, kVendorA, 1, &store.info());
    EXPECT_EQ(damaged.status, c.damaged_visible ? EFI_SUCCESS : EFI_NOT_FOUND);
    exercise(store);
  }
}

// A damaged first record is stepped over like any other: the store does
// not lose every variable behind it.
TEST(NvramDamage, AMalformedFirstRecordHidesNothingBehindIt) {
  for (const DamageCase &c : damageCases()) {
    SCOPED_TRACE(c.title);
    NvarLog log;
    c.damage(log);
    log.add({.name = u"B", .guid = kVendorA, .data = {0xB}});
    Store store(Store::image(log, 0x200), 0, STORE_FLAG_NON_VOLATILE);
    EXPECT_EQ(readVariable(u"B", kVendorA, 1, &store.info()).data, Bytes{0xB});
    auto listed = nvtest::enumerate(1, &store.info());
    ASSERT_EQ(listed.names.size(), c.damaged_visible ? 2u : 1u);
    EXPECT_EQ(listed.names.back().name, u"B");
    exercise(store);
  }
}

TEST(NvramDamage, TruncatedStoresShowOnlyWholeRecords) {
  NvarLog log;
  // Inline GUIDs keep each record complete in itself. With a GUID table at the end of the store,
  // every cut would damage the GUIDs of whole records too.
  log.add({.name = u"First", .guid = kVendorA, .data = Bytes(20, 1), .inline_guid = true});
  log.add({.name = u"Second",
           .guid = kVendorA,
           .data = Bytes(9, 2),
           .encoding = image::NameEncoding::kAscii,
           .inline_guid = true,
           .options = {.ext = NvarExtHeader{.checksum = true}}});
  NvarLog::RecordId third = log.add({.name = u"Third", .guid = kVendorA, .data = {3}, .inline_guid = true});
  // The update is a fourth record, with id 3, appended behind the original and holding the newer
  // value of the same variable.
  log.update(third, Bytes(30, 4));
  const Bytes &full = log.records();
  for (size_t length = 0; length <= full.size(); length++) {
    SCOPED_TRACE(length);
    Store store(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length)), 0, STORE_FLAG_NON_VOLATILE);
    auto listed = nvtest::enumerate(1, &store.info());
    size_t whole = 0;
    for (size_t r = 0; r < 3; r++) {
      // A record ends where the next one starts. For "Third" that is the start of its update, so
      // the name counts as soon as its first record is whole, even while the update is still cut
      // short.
      uint32_t end = r + 1 < 3 ? log.offsetOf(r + 1) : log.offsetOf(3);
      if (end <= length) whole++;
    }
    EXPECT_EQ(listed.names.size(), whole);
    exercise(store);
    // The newer value is required only when nothing is cut; at shorter lengths the test asks just
    // that the name is listed and readable.
    if (length == full.size()) {
      EXPECT_EQ(readVariable(u"Third", kVendorA, 1, &store.info()).data, Bytes(30, 4));
    }
  }
}

TEST(NvramDamage, DegenerateStoresAreEmpty) {
  const std::pair<const char *, Bytes> cases[] = {
      {"all zero", Bytes(0x1000, 0)},
      {"all erased", Bytes(0x1000, 0xFF)},
      {"empty", Bytes{}},
      {"shorter than a header", Bytes{'N', 'V', 'A', 'R', 0x20}},
      {"a header that claims the whole store",
       [] {
         Bytes bytes(0x40, 0);
         std::memcpy(bytes.data(), "NVAR", 4);
         // Size 0x0040 equals the 64 bytes of the buffer, which leaves no room for a GUID table:
         // entry 0 would be bytes 48 to 63, inside the record.
         bytes[4] = 0x40;
         bytes[6] = bytes[7] = bytes[8] = 0xFF;
         bytes[9] = 0x80;  // a GUID index of 0, whose entry is this record's own last bytes
         return bytes;
       }()},
  };
  for (const auto &[title, bytes] : cases) {
    SCOPED_TRACE(title);
    Store store(bytes, 0, STORE_FLAG_NON_VOLATILE);
    EXPECT_EQ(nvtest::enumerate(1, &store.info()).names.size(), 0u);
    EXPECT_EQ(readVariable(u"A", kVendorA, 1, &store.info()).status, EFI_NOT_FOUND);
    exercise(store);
  }
}

// Random bytes, and random bytes salted with record headers of random sizes
// so that the walks get past the first record.
TEST(NvramDamage, RandomStoresNeverCrashOrHang) {
  // The fixed seed makes each run produce the same stores, so the traced round number is enough to
  // repeat a failure. An added or removed draw changes the stores that come after it.
  std::mt19937 random(20240501);
  for (int round = 0; round < 400; round++) {
    SCOPED_TRACE(round);
    size_t size = random() % 700;
    Bytes bytes(size);
    for (uint8_t &byte : bytes) byte = static_cast<uint8_t>(random());
    if (round % 2 == 1) {
      size_t at = 0;
      // The bound keeps the header writes, up to at + 9, inside the buffer. The size drawn is not
      // bounded by what is left, so the last record may claim to run past the end.
      while (at + 12 <= size) {
        // 11 to 70 bytes: at least a header and a GUID index, and small enough that the high size
        // byte stays 0.
        uint16_t record = static_cast<uint16_t>(11 + random() % 60);
        std::memcpy(bytes.data() + at, "NVAR", 4);
        bytes[at + 4] = static_cast<uint8_t>(record);
        bytes[at + 5] = 0;
        // About a third of the records keep a random Next, which gives the chain walk links to bad
        // places; all ones means no link.
        if (random() % 3 != 0) bytes[at + 6] = bytes[at + 7] = bytes[at + 8] = 0xFF;
        bytes[at + 9] = static_cast<uint8_t>(0x80 | (random() & 0x7F));
        at += record;
      }
    }
    Store store(bytes, 0, STORE_FLAG_NON_VOLATILE);
    exercise(store);
  }
}

TEST(NvramDamage, ADefaultSetWithDamagedContentsStaysInsideItsVariable) {
  NvarLog inner;
  inner.add({.name = u"D1", .guid = kVendorA, .data = {1}});
  inner.add({.name = u"D2", .guid = kVendorA, .data = {2}, .guid_index = 7});  // past the set's own table
  Bytes set = inner.defaultSet();
  // Entries are found from the end of the set, so losing 3 bytes moves entry 0 down by 3. D1 then
  // gets a GUID made of 3 foreign bytes and the first 13 of its own, and is listed under that.
  set.resize(set.size() - 3);  // a table entry cut short
  NvarLog log;
  log.add({.name = u"StdDefaults", .guid = nvtest::kDefaultsGuid, .data = set});
  // These bytes directly follow the set in the same store, so a read past the end of the set would
  // not fault; only the results can show it.
  log.add({.name = u"After", .guid = kVendorA, .data = Bytes(40, 0xEE)});
  Store store(Store::image(log, 0x400), 0, STORE_FLAG_NON_VOLATILE);
  NVRAM_STORE_INFO defaults{};
  ASSERT_NE(OpenDefaultsStore(nvtest::wide(u"StdDefaults"), &store.info(), &defaults), nullptr);
  EXPECT_EQ(defaults.StoreSize, set.size());
  EXPECT_EQ(defaults.StoreFlags, DEFAULTS_STORE_FLAGS);
  // D1's table entry now holds other bytes; D2's lies below D2 itself.
  auto listed = nvtest::enumerate(1, &defaults);
  ASSERT_EQ(listed.names.size(), 1u);
  EXPECT_EQ(listed.names[0].name, u"D1");
  EXPECT_EQ(readVariable(u"D1", kVendorA, 1, &defaults).status, EFI_NOT_FOUND);
  exercise(store);
}

}  // namespace
