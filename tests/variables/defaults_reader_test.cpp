// The built-in defaults table this build links, and the reader's searches
// over small tables made by the image tools: the sort orders with signed
// GUID bytes and unsigned name characters, the selection of "Setup", and
// damaged tables that must only answer "not found". Tables end at a guard
// page, so a read past a table faults.
#include "variables/defaults_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "image/defaults/defaults_table.h"
#include "image/guid.h"
#include "image/hex_text.h"
#include "image/nvram/nvar_log.h"
#include "nvram.h"
#include "tests/variables/store_fixture.h"

namespace {

using image::Bytes;
using nvtest::GuardedBytes;

// The namespace that holds the 191 keys of the built-in table. Its GUID stands at index 7 of the
// table's GUID list, and the small damaged tables use the same namespace.
const EFI_GUID kPlatform = image::parseGuid("417ACEE0-6FA9-4A82-99D7-F9B1DD271E48");
// A namespace the built-in table does not hold, so a key that exists under kPlatform must answer
// "not found" under this one.
const EFI_GUID kDefaultsMode = image::parseGuid("8B698ACF-04EB-43BF-B797-270C58278C27");
const EFI_GUID kSetupGuid = SETUP_VARIABLE_GUID;

const CHAR16 *wide(const std::u16string &text) { return reinterpret_cast<const CHAR16 *>(text.c_str()); }

// start is a byte offset from the beginning of the table, while index counts rows of T, so row 1
// lies sizeof(T) bytes after start. The row is copied out with memcpy because a byte table
// promises no alignment for T.
template <typename T>
T entry(const UINT8 *table, UINT32 start, UINT32 index) {
  T out;
  std::memcpy(&out, table + start + index * sizeof(T), sizeof(T));
  return out;
}

// What one DefaultsGetItem call left behind. size goes in as the room offered and holds afterwards
// whatever the call wrote there or left untouched.
struct Lookup {
  EFI_STATUS status;
  UINTN size;
  Bytes data;
};

// The buffer has 64 bytes whatever room says, so a call can claim 0 or 31 bytes and the test sees
// how the reader treats the claimed room. A value longer than 64 bytes would need a larger buffer
// here.
Lookup lookUp(const DEFAULTS_READER &reader, uint32_t key, const EFI_GUID &space, UINTN room) {
  Lookup out{0, room, Bytes(64, 0xCC)};
  out.status = DefaultsGetItem(&reader, key, &space, &out.size, out.data.data());
  // Data is emptied on failure because size then still holds the room. For 32 bytes into 31 the
  // size stays 31, and without this the result would carry 31 filler bytes instead of comparing
  // equal to an empty value.
  out.data.resize(out.status == EFI_SUCCESS ? out.size : 0);
  return out;
}

DEFAULTS_READER builtinReader() {
  DEFAULTS_READER reader;
  DefaultsReaderInit(&reader, BUILTIN_DEFAULTS_TABLE, DefaultsTableSize(BUILTIN_DEFAULTS_TABLE));
  return reader;
}

// A table in guarded memory with a reader over it.
class Table {
 public:
  // The reader keeps the address it is given, as the built-in test checks through reader.Table, so
  // the bytes and the reader over them live in one object.
  explicit Table(const Bytes &bytes) : memory_(bytes) {
    DefaultsReaderInit(&reader_, memory_.data(), static_cast<UINT32>(memory_.size()));
  }
  // Taking parts rather than a finished table lets a test change a row index, a count or the row
  // order first and then encode the result.
  explicit Table(const image::DefaultsTableParts &parts) : Table(image::encodeDefaultsTable(parts)) {}
  DEFAULTS_READER &reader() { return reader_; }
  Lookup get(uint32_t key, const EFI_GUID &space, UINTN room = 8) { return lookUp(reader_, key, space, room); }
  // A hit stays recorded in reader_, so DefaultsFoundVariableSize can be asked about it afterwards
  // through reader().
  bool find(const std::u16string &name, const EFI_GUID &guid) {
    return DefaultsFindVariable(&reader_, wide(name), &guid);
  }

 private:
  GuardedBytes memory_;
  DEFAULTS_READER reader_{};
};

// --- The table this build links ---

TEST(BuiltinDefaults, HoldsTheRowsOfThisBuild) {
  const UINT8 *table = BUILTIN_DEFAULTS_TABLE;
  DEFAULTS_TABLE_HEADER header;
  std::memcpy(&header, table, sizeof(header));
  // These counts fix the loop bounds and ranges checked below: 9 GUIDs, 191 keys, and 206
  // questions split as 1 for the first variable and 205 for the second. A change of the defaults
  // data has to be carried through all of them.
  EXPECT_EQ(header.VariableCount, 2);
  EXPECT_EQ(header.QuestionCount, 206);
  EXPECT_EQ(header.NamespaceCount, 1);
  EXPECT_EQ(header.KeyCount, 191);
  EXPECT_EQ(header.ImageCount, 1);
  EXPECT_EQ(header.GuidCount, 9);
  EXPECT_EQ(header.NameChars, 160);
  EXPECT_EQ(header.ValuePoolSize, 3636);

  DEFAULTS_READER reader = builtinReader();
  ASSERT_EQ(reader.Table, table);
  EXPECT_EQ(reader.Flags, DEFAULTS_READER_SEARCH_VARIABLES);
  // The value pool is the last part of the table, so its size is what remains between its start
  // and the table's end.
  EXPECT_EQ(reader.TableSize - reader.Values, 3636u);
  // Names is a byte offset into the table, but a name offset counts 16-bit characters and is
  // therefore added after the cast. Offset 100 lies 200 bytes into the name pool.
  auto name = [&](UINT16 offset) {
    return std::u16string(reinterpret_cast<const char16_t *>(table + reader.Names) + offset);
  };
  auto variable = entry<DEFAULTS_VARIABLE_ENTRY>(table, reader.Variables, 0);
  EXPECT_EQ(name(variable.NameOffset), u"NetworkStackVar");
  EXPECT_EQ(variable.NameOffset, 69);
  EXPECT_EQ(variable.GuidIndex, 0);
  EXPECT_EQ(variable.Size, 6);
  EXPECT_EQ(variable.FirstQuestion, 0);
  EXPECT_EQ(variable.QuestionCount, 1);
  variable = entry<DEFAULTS_VARIABLE_ENTRY>(table, reader.Variables, 1);
  EXPECT_EQ(name(variable.NameOffset), u"Setup");
  EXPECT_EQ(variable.NameOffset, 100);
  EXPECT_EQ(variable.GuidIndex, 1);
  EXPECT_EQ(variable.Size, SETUP_VARIABLE_SIZE);
  // The question ranges adjoin: the first variable takes question 0, and this one takes 1 to 205,
  // which ends exactly at the header's count of 206.
  EXPECT_EQ(variable.FirstQuestion, 1);
  EXPECT_EQ(variable.QuestionCount, 205);

  const char *guids[] = {"D1405D16-7AFC-4695-BB12-41459D3695A2", "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9",
                         "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "E770BB69-BCB4-4D04-9E97-23FF9456FEAC",
                         "7B77FB8B-1E0D-4D7E-953F-3980A261E076", "7B77FB8B-1E0D-4D7E-953F-3980A261E077",
                         "9CF0F18E-7C7D-49DE-B5AA-BBBAD6B21007", "417ACEE0-6FA9-4A82-99D7-F9B1DD271E48",
                         "B4909CF3-7B93-4751-9BD8-5BA8220B9BB2"};
  // The position in this list is what the GuidIndex fields refer to: 0 and 1 belong to the two
  // variables and 7 to the namespace, so a reordered list would change what those rows mean.
  for (int i = 0; i < 9; i++) EXPECT_EQ(image::formatGuid(image::loadGuid(table + reader.Guids + 16 * i)), guids[i]);

  // The image rows end where the GUID list starts. With a single image its row therefore begins
  // one entry size before reader.Guids; with more images the count would have to be multiplied in.
  const UINT32 images = reader.Guids - sizeof(DEFAULTS_IMAGE_ENTRY);
  auto image = entry<DEFAULTS_IMAGE_ENTRY>(table, images, 0);
  EXPECT_EQ(name(image.NameOffset), u"Setup");
  // The values of the keys take the pool's first 132 bytes, so the image starts right behind them,
  // with 3636 - 132 = 3504 bytes left up to the end of the pool.
  EXPECT_EQ(image.ValueOffset, 132);
  EXPECT_EQ(image.Size, SETUP_VARIABLE_SIZE);

  auto space = entry<DEFAULTS_NAMESPACE_ENTRY>(table, reader.Namespaces, 0);
  EXPECT_EQ(space.GuidIndex, 7);
  EXPECT_EQ(space.FirstKey, 0);
  EXPECT_EQ(space.KeyCount, 191);

  // Every key ascends, is found by the search, and has its value in the
  // first 132 bytes of the pool.
  UINT32 previous = 0;
  // Starting previous at 0 makes the strict comparison reject a key of 0 as well as duplicates and
  // keys out of order. The lookup with 32 bytes of room then fits the largest of the three value
  // sizes.
  for (UINT32 i = 0; i < 191; i++) {
    auto key = entry<DEFAULTS_KEY_ENTRY>(table, reader.Keys, i);
    SCOPED_TRACE(image::hexText(key.Key));
    EXPECT_GT(key.Key, previous);
    previous = key.Key;
    EXPECT_TRUE(key.ValueSize == 1 || key.ValueSize == 2 || key.ValueSize == 32);
    EXPECT_LE(key.ValueOffset + key.ValueSize, 132);
    Lookup found = lookUp(reader, key.Key, kPlatform, 32);
    EXPECT_EQ(found.status, EFI_SUCCESS);
    EXPECT_EQ(found.size, key.ValueSize);
  }
  EXPECT_EQ(entry<DEFAULTS_KEY_ENTRY>(table, reader.Keys, 0).Key, 0x79u);
  // After the loop previous holds the last key. Together with the first key and the ascending
  // order this pins the range the table covers, 0x79 to 0x8692.
  EXPECT_EQ(previous, 0x8692u);
}

// What a tool lists: every item of the table once, each one DefaultsGetItem
// answers, and then nothing however often it is asked.
TEST(BuiltinDefaults, TheWalkListsEveryItemOnce) {
  DEFAULTS_READER reader = builtinReader();
  std::set<std::pair<std::string, uint32_t>> seen;
  UINT32 cursor = 0;
  EFI_GUID space{};
  UINT32 key = 0;
  while (DefaultsNextItem(&reader, &cursor, &space, &key)) {
    SCOPED_TRACE(image::formatGuid(space) + " " + image::hexText(key));
    EXPECT_TRUE(seen.insert({image::formatGuid(space), key}).second) << "listed twice";
    UINTN size = 0;
    EXPECT_NE(DefaultsGetItem(&reader, key, &space, &size, nullptr), EFI_NOT_FOUND) << "a listed item is found";
  }
  EXPECT_EQ(seen.size(), reinterpret_cast<const DEFAULTS_TABLE_HEADER *>(BUILTIN_DEFAULTS_TABLE)->KeyCount);
  EXPECT_FALSE(DefaultsNextItem(&reader, &cursor, &space, &key));
}

TEST(BuiltinDefaults, AnswersTheItemsTheDataStoreAsksFor) {
  struct Case {
    const char *title;
    uint32_t key;
    const EFI_GUID *space;
    UINTN room;
    EFI_STATUS status;
    UINTN size;
    Bytes value;
  };
  // On either failure the size keeps the room passed in: 31 stays 31 although 32 bytes are needed,
  // and a missing key with room 6 leaves 6. On success it becomes the value's own size, so key
  // 0x79 read with room 4 reports 1.
  const Case cases[] = {
      {"CMOS 0x79 high half", 0x179, &kPlatform, 1, EFI_SUCCESS, 1, {0x07}},
      {"CMOS 0x79 low half", 0x79, &kPlatform, 4, EFI_SUCCESS, 1, {0x0F}},
      {"a short buffer keeps its size", 0x179, &kPlatform, 0, EFI_BUFFER_TOO_SMALL, 0, {}},
      {"32 bytes into 31", 0x8692, &kPlatform, 31, EFI_BUFFER_TOO_SMALL, 31, {}},
      {"the CMOS check byte has no default", 2, &kPlatform, 1, EFI_NOT_FOUND, 1, {}},
      {"error-log slot 1", 0x4AB, &kPlatform, 1, EFI_NOT_FOUND, 1, {}},
      {"error-log overflow", 0x84BF, &kPlatform, 6, EFI_NOT_FOUND, 6, {}},
      {"indicator setting", 0x9042, &kPlatform, 1, EFI_NOT_FOUND, 1, {}},
      {"another namespace", 0x79, &kDefaultsMode, 1, EFI_NOT_FOUND, 1, {}},
  };
  DEFAULTS_READER reader = builtinReader();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    Lookup found = lookUp(reader, c.key, *c.space, c.room);
    EXPECT_EQ(found.status, c.status);
    EXPECT_EQ(found.size, c.size);
    EXPECT_EQ(found.data, c.value);
  }
  UINTN size = 32;
  EXPECT_EQ(DefaultsGetItem(&reader, 0x8690, &kPlatform, &size, nullptr), EFI_SUCCESS) << "Data is optional";
  EXPECT_EQ(size, 32u);
}

TEST(BuiltinDefaults, SelectsSetupAndReservesItsSizePlusAnEntry) {
  DEFAULTS_READER reader = builtinReader();
  struct Case {
    std::u16string name;
    const EFI_GUID *guid;
    bool found;
  };
  // Differs from the GUID of "Setup" in the last byte alone, AA instead of A9, so a comparison
  // that stopped before the sixteenth byte would wrongly match.
  const EFI_GUID other = image::parseGuid("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DAA");
  // Name and GUID must both match in full. The misses cover the GUID of another variable, a
  // difference in case, a shorter prefix, a longer name that begins with "Setup", and an empty
  // name.
  const Case cases[] = {
      {u"Setup", &kSetupGuid, true},  {u"NetworkStackVar", &kSetupGuid, false},
      {u"setup", &kSetupGuid, false}, {u"Setup", &other, false},
      {u"Set", &kSetupGuid, false},   {u"SetupAmtFeatures", &kSetupGuid, false},
      {u"", &kSetupGuid, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(image::narrow(c.name));
    EXPECT_EQ(DefaultsFindVariable(&reader, wide(c.name), c.guid), c.found);
    // The one hit comes first and sets row 1; the misses after it show that a failed search clears
    // the row found before instead of leaving it selected.
    EXPECT_EQ(reader.FoundVariable, c.found ? 1u : DEFAULTS_NO_VARIABLE);
  }
  const EFI_GUID network = image::parseGuid("D1405D16-7AFC-4695-BB12-41459D3695A2");
  // The size is asked of the row found last, so the search has to succeed before the next line
  // means anything.
  ASSERT_TRUE(DefaultsFindVariable(&reader, wide(u"NetworkStackVar"), &network));
  EXPECT_EQ(DefaultsFoundVariableSize(&reader), 6u);

  const DEFAULTS_VARIABLE_NAME setup[] = {{wide(u"Setup"), &kSetupGuid}};
  ASSERT_EQ(DefaultsSelectionRoom(&reader, setup, 1), SETUP_VARIABLE_SIZE + 8u);
  Bytes area(SETUP_VARIABLE_SIZE + 8, 0xEE);
  DefaultsSelectVariables(&reader, setup, 1, area.data());
  EXPECT_EQ(reader.Flags, 0x110u);
  EXPECT_EQ(reader.SelectedCount, 1u);
  EXPECT_EQ(Bytes(area.begin(), area.begin() + 8), (Bytes{1, 0, 0, 0, 0, 0, 0, 0})) << "index 1, buffer 0";
  EXPECT_EQ(area[8], 0xEE) << "the buffer is not filled here";

  const DEFAULTS_VARIABLE_NAME missing[] = {{wide(u"Missing"), &kSetupGuid}};
  EXPECT_EQ(DefaultsSelectionRoom(&reader, missing, 1), 0u);
  DefaultsSelectVariables(&reader, missing, 1, area.data());
  EXPECT_EQ(reader.Flags, 0u);
  EXPECT_EQ(reader.SelectedCount, 0u);
  EXPECT_FALSE(DefaultsFindVariable(&reader, wide(u"Setup"), &kSetupGuid)) << "selecting nothing disables the search";
}

// --- Sort orders on small tables ---

// GUIDs that differ in their first stored byte (the low byte of Data1).
EFI_GUID guidStartingWith(uint8_t byte, uint8_t last = 0) {
  EFI_GUID guid = image::parseGuid("00000000-1111-2222-3333-444444444400");
  // Data1 is stored low byte first, so the value lands in the first of the sixteen bytes and the
  // three after it are zero.
  guid.Data1 = byte;
  // Data4[7] is the sixteenth stored byte, so GUIDs with equal first bytes differ here and nowhere
  // else.
  guid.Data4[7] = last;
  return guid;
}

// Key 0x10 holds the namespace's position, so the value read tells which namespace answered. Key
// 0x20 has the same value throughout and shows that a second key of the range is reached. The
// namespaces are listed in the caller's order.
image::DefaultsDescription namespacesInOrder(const std::vector<EFI_GUID> &guids) {
  image::DefaultsDescription description;
  description.guids = guids;
  for (size_t i = 0; i < guids.size(); i++) {
    description.namespaces.push_back({guids[i], {{0x10, {static_cast<uint8_t>(i)}}, {0x20, {0xEE}}}});
  }
  return description;
}

TEST(DefaultsSearch, NamespacesSortByGuidBytesTakenAsSigned) {
  // Signed order: 0x80 < 0xFF < 0x00 < 0x10 < 0x7F; within equal leading
  // bytes the first difference decides, here the last byte.
  const std::vector<EFI_GUID> sorted = {guidStartingWith(0x80),       guidStartingWith(0xFF),
                                        guidStartingWith(0x00, 0x90), guidStartingWith(0x00, 0x05),
                                        guidStartingWith(0x10),       guidStartingWith(0x7F)};
  Table table(image::buildDefaultsTable(namespacesInOrder(sorted)));
  for (size_t i = 0; i < sorted.size(); i++) {
    SCOPED_TRACE(image::formatGuid(sorted[i]));
    EXPECT_EQ(table.get(0x10, sorted[i]).data, Bytes{static_cast<uint8_t>(i)});
    EXPECT_EQ(table.get(0x20, sorted[i]).data, Bytes{0xEE});
    // Key 0x15 falls between the two stored keys, so this is a miss inside an existing namespace.
    EXPECT_EQ(table.get(0x15, sorted[i]).status, EFI_NOT_FOUND);
  }
  // As a signed byte 0x81 is -127, between 0x80 (-128) and 0xFF (-1), so the missing GUID belongs
  // between two rows that are present.
  EXPECT_EQ(table.get(0x10, guidStartingWith(0x81)).status, EFI_NOT_FOUND);

  // The same namespaces in unsigned byte order: the search no longer
  // reaches 0x80, which the signed comparison places first.
  image::DefaultsTableParts unsigned_order = image::resolveDefaults(namespacesInOrder(sorted));
  // Unsigned order puts the row of 0x80 fifth of six, behind four rows that the signed comparison
  // ranks above it. Each row carries its GuidIndex along, so the GUID list itself stays as it was.
  std::sort(unsigned_order.namespaces.begin(), unsigned_order.namespaces.end(), [&](auto a, auto b) {
    return image::guidBytes(sorted[a.GuidIndex]) < image::guidBytes(sorted[b.GuidIndex]);
  });
  Table misordered(unsigned_order);
  EXPECT_EQ(misordered.get(0x10, sorted[0]).status, EFI_NOT_FOUND);
}

TEST(DefaultsSearch, VariablesSortByUnsignedCharactersWithPrefixesFirstThenByGuid) {
  image::DefaultsDescription description;
  // The names follow the signed order: 0x80 is -128 and sorts before 0x01.
  const EFI_GUID low = guidStartingWith(0x80), high = guidStartingWith(0x01);
  description.guids = {low, high};
  // In the required order: a prefix first, characters unsigned (U+00E9 and
  // U+FF21 after every ASCII letter), equal names by signed GUID bytes.
  const std::u16string names[] = {u"A", u"Set", u"Setup", u"SetupAmtFeatures", u"Z", u"\u00E9t\u00E9", u"\uFF21"};
  for (const std::u16string &name : names) description.names.push_back(name);
  for (const std::u16string &name : names) {
    // The two "Setup" rows get sizes 4 and 8, so the size reported after a search tells which GUID
    // was matched. The row for high directly follows the one for low, as the sort order demands.
    description.variables.push_back({.name = name, .guid = low, .size = 4});
    if (name == u"Setup") description.variables.push_back({.name = name, .guid = high, .size = 8});
  }
  Table table(image::buildDefaultsTable(description));
  for (const std::u16string &name : names) {
    SCOPED_TRACE(image::narrow(name));
    EXPECT_TRUE(table.find(name, low));
    EXPECT_EQ(DefaultsFoundVariableSize(&table.reader()), 4u);
  }
  EXPECT_TRUE(table.find(u"Setup", high));
  EXPECT_EQ(DefaultsFoundVariableSize(&table.reader()), 8u);
  // The misses fall between neighbours: "Setu" between "Set" and "Setup", "SetupA" between "Setup"
  // and "SetupAmtFeatures". The last one asks for an existing name under a GUID it is not stored
  // with.
  EXPECT_FALSE(table.find(u"Setu", low));
  EXPECT_FALSE(table.find(u"SetupA", low));
  EXPECT_FALSE(table.find(u"A", high));
}

// --- Damaged tables ---

image::DefaultsTableParts smallTable() {
  // Small enough that the first index out of range is easy to name: two GUIDs, three keys, four
  // value bytes, and a name of five characters with its NUL.
  image::DefaultsDescription description;
  description.guids = {kPlatform, kSetupGuid};
  description.names = {u"Setup"};
  description.variables.push_back({.name = u"Setup", .guid = kSetupGuid, .size = 16});
  description.namespaces.push_back({kPlatform, {{0x79, {0x0F}}, {0x179, {0x07}}, {0x200, {1, 2}}}});
  return image::resolveDefaults(description);
}

TEST(DefaultsSearch, ADamagedTableOnlyAnswersNotFound) {
  using Parts = image::DefaultsTableParts;
  struct Case {
    const char *title;
    std::function<void(Parts &)> damage;
    size_t cut;           // bytes cut from the table's end
    bool item_found;      // key 0x179
    bool variable_found;  // "Setup"
    size_t walked;        // items DefaultsNextItem lists
  };
  const Case cases[] = {
      {"intact", [](Parts &) {}, 0, true, true, 3},
      {"key range past the keys", [](Parts &parts) { parts.namespaces[0].KeyCount = 4; }, 0, false, true, 0},
      {"empty key range", [](Parts &parts) { parts.namespaces[0].KeyCount = 0; }, 0, false, true, 0},
      {"value past the pool", [](Parts &parts) { parts.keys[1].ValueOffset = 4; }, 0, false, true, 3},
      {"namespace GUID index past the list", [](Parts &parts) { parts.namespaces[0].GuidIndex = 2; }, 0, false, true,
       0},
      {"variable GUID index past the list", [](Parts &parts) { parts.variables[0].GuidIndex = 9; }, 0, true, false, 3},
      {"name offset past the pool", [](Parts &parts) { parts.variables[0].NameOffset = 6; }, 0, true, false, 3},
      {"names without their NUL", [](Parts &parts) { parts.names.pop_back(); }, 0, true, true, 3},
      {"table cut inside its arrays", [](Parts &) {}, 8, false, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    Parts parts = smallTable();
    c.damage(parts);
    Bytes bytes = image::encodeDefaultsTable(parts);
    bytes.resize(bytes.size() - c.cut);
    Table table(bytes);
    EXPECT_EQ(table.get(0x179, kPlatform).status, c.item_found ? EFI_SUCCESS : EFI_NOT_FOUND);
    EXPECT_EQ(table.find(u"Setup", kSetupGuid), c.variable_found);
    UINT32 cursor = 0;
    EFI_GUID space{};
    UINT32 key = 0;
    size_t walked = 0;
    while (walked <= 3 && DefaultsNextItem(&table.reader(), &cursor, &space, &key)) walked++;
    EXPECT_EQ(walked, c.walked);
  }
  for (size_t size : {size_t{0}, sizeof(DEFAULTS_TABLE_HEADER) - 1}) {
    Table header_only(Bytes(size, 0));
    EXPECT_EQ(header_only.reader().Table, nullptr);
    EXPECT_EQ(header_only.get(0x179, kPlatform).status, EFI_NOT_FOUND);
  }
}

}  // namespace
