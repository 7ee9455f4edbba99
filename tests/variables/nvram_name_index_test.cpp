// Enumeration through the name index gives exactly the names and order of
// the walks it replaces: for lists of one, two and three stores with
// shadowed, repeated, re-encoded, deleted and damaged names, with slots to
// spare, with a full table whose probes wrap around, with too few slots
// (the walks answer then), and with one index moved between lists.
#include "variables/nvram_name_index.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "image/nvram/nvar_log.h"
#include "tests/variables/store_fixture.h"

namespace {

using image::Bytes;
using image::NameEncoding;
using image::NvarLog;
using image::NvarVariable;
using nvtest::kVendorA;
using nvtest::kVendorB;
using nvtest::Listed;
using nvtest::Store;

NvarVariable named(const char16_t *name, const EFI_GUID &guid, NameEncoding encoding = NameEncoding::kUcs2) {
  return {.name = name, .guid = guid, .data = {0x5A}, .encoding = encoding};
}

// A store as a list of variables; those marked deleted are laid down and
// then deleted, and a damaged one fails its checksum.
struct Entry {
  NvarVariable variable;
  bool deleted = false;
  bool damaged = false;
};

NvarLog logOf(const std::vector<Entry> &entries) {
  NvarLog log;
  for (const Entry &entry : entries) {
    NvarVariable variable = entry.variable;
    if (entry.damaged) variable.options.ext = image::NvarExtHeader{.checksum = true};
    NvarLog::RecordId id = log.add(variable);
    if (entry.deleted) log.markDeleted(id);
    // The first data byte, behind the header, the GUID index and the UCS-2 name.
    if (entry.damaged) log.mutableRecords()[log.offsetOf(id) + 11 + 2 * (variable.name.size() + 1)] ^= 0x01;
  }
  return log;
}

struct StoreContents {
  std::vector<Entry> entries;
  bool default_set;  // a default set (skips shadowed names) rather than an NVRAM copy
};

struct ListCase {
  const char *title;
  std::vector<StoreContents> stores;
  std::vector<Listed> expected;
};

// The stores of a case, each in guarded memory, and their list.
struct List {
  std::vector<std::unique_ptr<Store>> stores;
  std::vector<NVRAM_STORE_INFO> infos;

  explicit List(const std::vector<StoreContents> &contents) {
    for (const StoreContents &store : contents) {
      NvarLog log = logOf(store.entries);
      stores.push_back(store.default_set ? std::make_unique<Store>(log.defaultSet(), 0, DEFAULTS_STORE_FLAGS)
                                         : std::make_unique<Store>(Store::image(log), 0, NVRAM_STORE_FLAGS));
      infos.push_back(stores.back()->info());
    }
  }
  UINT32 count() const { return static_cast<UINT32>(infos.size()); }
};

std::vector<ListCase> listCases() {
  const EFI_GUID &a = kVendorA;
  const EFI_GUID &b = kVendorB;
  const NameEncoding ascii = NameEncoding::kAscii;
  return {
      {"NVRAM alone, a name stored twice and an empty one",
       {{{{named(u"One", a)}, {named(u"", a)}, {named(u"Two", a)}, {named(u"One", a)}, {named(u"One", b)}}, false}},
       {{u"One", a}, {u"Two", a}, {u"One", b}}},
      {"a name repeated in the other encoding hides behind the first",
       {{{{named(u"Lang", a, ascii)}, {named(u"Lang", a)}, {named(u"Boot", a)}}, false}},
       {{u"Lang", a}, {u"Boot", a}}},
      {"defaults shadowed only by the same variable in the same encoding",
       {{{{named(u"Setup", a)}, {named(u"Lang", a, ascii)}, {named(u"Boot", b)}}, false},
        {{{named(u"Setup", a)}, {named(u"Lang", a)}, {named(u"Boot", a)}, {named(u"Lang", a, ascii)}}, true}},
       {{u"Setup", a}, {u"Lang", a}, {u"Boot", b}, {u"Lang", a}, {u"Boot", a}}},
      {"an NVRAM variable shadows although its first copy is in the other encoding",
       {{{{named(u"Lang", a, ascii)}, {named(u"Lang", a)}}, false}, {{{named(u"Lang", a)}, {named(u"Only", a)}}, true}},
       {{u"Lang", a}, {u"Only", a}}},
      {"deleted and damaged NVRAM records shadow nothing",
       {{{{named(u"Gone", a), true}, {named(u"Bad", a), false, true}, {named(u"Kept", a)}}, false},
        {{{named(u"Gone", a)}, {named(u"Bad", a)}, {named(u"Kept", a)}}, true}},
       {{u"Kept", a}, {u"Gone", a}, {u"Bad", a}}},
      {"defaults first: NVRAM skips nothing, repeats within the set still hide",
       {{{{named(u"Setup", a)}, {named(u"Extra", a)}, {named(u"Extra", a)}}, true},
        {{{named(u"Setup", a)}, {named(u"Boot", a)}}, false}},
       {{u"Setup", a}, {u"Extra", a}, {u"Setup", a}, {u"Boot", a}}},
      {"three stores: the last set is shadowed by both before it",
       {{{{named(u"Mfg", a)}, {named(u"Both", a)}}, true},
        {{{named(u"Nv", a)}, {named(u"Both", a)}, {named(u"Mfg", a)}}, false},
        {{{named(u"Mfg", a)}, {named(u"Nv", a)}, {named(u"Both", a)}, {named(u"Std", a)}}, true}},
       {{u"Mfg", a}, {u"Both", a}, {u"Nv", a}, {u"Both", a}, {u"Mfg", a}, {u"Std", a}}},
      {"an empty default set after NVRAM", {{{{named(u"One", a)}}, false}, {{}, true}}, {{u"One", a}}},
  };
}

// No index, the slots NvramPeiInit gives, a table with a single free slot,
// and a table too small for the list.
enum class Slots { kNone, kSized, kFull, kTooFew };

std::optional<UINT32> slotCountFor(Slots slots, UINT32 records) {
  switch (slots) {
    case Slots::kSized: return std::nullopt;
    case Slots::kFull: return records + 1;
    case Slots::kTooFew: return records;
    case Slots::kNone: break;
  }
  return 0;
}

TEST(NvramNameIndex, EnumerationListsWhatTheWalksList) {
  for (const ListCase &c : listCases()) {
    for (Slots slots : {Slots::kNone, Slots::kSized, Slots::kFull, Slots::kTooFew}) {
      SCOPED_TRACE(testing::Message() << c.title << ", slots " << static_cast<int>(slots));
      List list(c.stores);
      std::optional<nvtest::NameIndex> index;
      UINT32 records = CountIndexedRecords(list.count(), list.infos.data());
      if (slots != Slots::kNone) index.emplace(list.count(), list.infos.data(), slotCountFor(slots, records));
      for (auto walk : {nvtest::enumerate, nvtest::enumerateRetrying}) {
        auto listed = walk(list.count(), list.infos.data(), 100);
        EXPECT_EQ(listed.end, EFI_NOT_FOUND);
        EXPECT_EQ(listed.final_name, u"");
        EXPECT_EQ(listed.names, c.expected);
      }
      if (index) {
        EXPECT_EQ(index->index().Usable, slots != Slots::kTooFew ? TRUE : FALSE);
      }
    }
  }
}

TEST(NvramNameIndex, OneIndexFollowsTheListItIsAskedAbout) {
  std::vector<ListCase> cases = listCases();
  List first(cases[2].stores);
  List second(cases[6].stores);
  std::vector<UINT32> slots(64, 0);
  NVRAM_NAME_INDEX index;
  InitNameIndex(&index, slots.data(), static_cast<UINT32>(slots.size()));
  first.infos[0].ListIndex = &index;
  second.infos[0].ListIndex = &index;
  for (int round = 0; round < 2; round++) {
    EXPECT_EQ(nvtest::enumerate(first.count(), first.infos.data(), 100).names, cases[2].expected);
    EXPECT_EQ(nvtest::enumerate(second.count(), second.infos.data(), 100).names, cases[6].expected);
  }
  // The same stores in the other order are another list: the set first
  // hides only its own repeat, and NVRAM skips nothing.
  std::swap(first.infos[0], first.infos[1]);
  std::vector<Listed> reversed = {{u"Setup", kVendorA}, {u"Lang", kVendorA}, {u"Boot", kVendorA},
                                  {u"Setup", kVendorA}, {u"Lang", kVendorA}, {u"Boot", kVendorB}};
  first.infos[0].ListIndex = &index;
  auto listed = nvtest::enumerate(first.count(), first.infos.data(), 100);
  first.infos[0].ListIndex = nullptr;
  EXPECT_EQ(listed.names, nvtest::enumerate(first.count(), first.infos.data(), 100).names);
  EXPECT_EQ(listed.names, reversed);
}

// A complete record inside another variable's data is well-formed but off
// the walk: only a stale LastReturned leads there. Going on from it, a later
// record of its name counts as earlier for the walk (which never meets the
// stale record), and so for the index.
TEST(NvramNameIndex, GoingOnFromARecordOffTheWalkHidesWhatTheWalkHides) {
  NvarLog inner;
  inner.add({.name = u"Dup", .guid = kVendorA, .data = {1}, .inline_guid = true});
  inner.add({.name = u"Next", .guid = kVendorA, .data = {2}, .inline_guid = true});
  NvarLog log;
  NvarLog::RecordId carrier = log.add({.name = u"Carrier", .guid = kVendorA, .data = inner.records()});
  log.add({.name = u"Dup", .guid = kVendorA, .data = {3}, .inline_guid = true});
  log.add({.name = u"Next", .guid = kVendorA, .data = {4}, .inline_guid = true});
  log.add({.name = u"Last", .guid = kVendorA, .data = {5}});
  std::vector<std::vector<Listed>> results;
  for (bool indexed : {false, true}) {
    Store store(Store::image(log), 0, NVRAM_STORE_FLAGS);
    NVRAM_STORE_INFO info = store.info();
    std::optional<nvtest::NameIndex> index;
    if (indexed) index.emplace(1, &info);
    // The carrier's name, header, then the GUID and name of the inner "Dup".
    const uint8_t *data = store.base() + log.offsetOf(carrier) + 10 + 1 + 2 * 8;
    ASSERT_TRUE(IsRecordWellFormed(reinterpret_cast<const NVAR_HEADER *>(data), &info));
    info.LastReturned = reinterpret_cast<const NVAR_HEADER *>(data);
    CHAR16 name[16] = {'D', 'u', 'p', 0};
    EFI_GUID guid = kVendorA;
    UINT32 cursor = 0;
    std::vector<Listed> listed;
    for (int step = 0; step < 10; step++) {
      UINTN size = sizeof(name);
      if (StoresGetNextVariableName(&size, name, &guid, 1, &info, &cursor) != EFI_SUCCESS) break;
      listed.push_back({std::u16string(reinterpret_cast<const char16_t *>(name)), guid});
    }
    results.push_back(listed);
  }
  // The inner "Next" hides behind the later one; the walk then reaches the
  // outer records, which list as usual.
  std::vector<Listed> expected = {{u"Dup", kVendorA}, {u"Next", kVendorA}, {u"Last", kVendorA}};
  EXPECT_EQ(results[0], expected);
  EXPECT_EQ(results[1], expected);
}

}  // namespace
