// The keyed data store on the board: the order of its four sources, what
// each answers for a buffer too small, written items that grow, delete and
// refuse, packed flags, defaults mode, and the CMOS verdict DataStoreInit
// reaches from the check byte.
#include "variables/data_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/ppi_database.h"
#include "nvram.h"
#include "ppi/cmos_check.h"
#include "ppi/permanent_memory.h"
#include "tests/support/status_code_recorder.h"
#include "tests/variables/data_store_fixture.h"
#include "variables/cmos_items.h"

namespace {

using dstest::Answer;
using dstest::item;
using dstest::kDefaultsMode;
using dstest::kPlatform;
using dstest::kVendor;
using image::Bytes;
using image::DvarLog;

// Keys of the built-in defaults table this test relies on.
constexpr uint32_t kDefaultOnlyKey = 0x0101;    // 1 byte 0x08
constexpr uint32_t kDefaultedKey = 0x0200;      // 2 bytes 00 00
constexpr uint32_t kLongDefaultKey = 0x8690;    // 32 bytes of text
constexpr uint32_t kPackedDefaultKey = 0x1009;  // a packed flag whose default is 1

// Neither of these keys has a default. standardLog puts the first into the DVAR store; the second
// stays absent from every source.
constexpr uint32_t kStoredKey = 0x0500;
constexpr uint32_t kNowhereKey = 0x0600;

class DataStore : public dstest::DataStoreFixture {
 protected:
  // Copy A for most tests: a DVAR item, one the defaults also have, and a
  // record for a CMOS item that CMOS shadows.
  static DvarLog standardLog() {
    DvarLog log;
    log.add(item(kStoredKey, {0x11, 0x22}));
    // The default for this key is 00 00, so the first byte tells which source answered.
    log.add(item(kDefaultedKey, {0x3C, 0x00}));
    log.add(item(0x79, {0x99}));
    // Same key under another namespace with other data, so a lookup that ignored the namespace
    // would return the wrong bytes.
    log.add(item(kStoredKey, {0x77}, DVAR_RECORD_CURRENT, kVendor));
    return log;
  }
  static Answer found(Bytes data) { return {EFI_SUCCESS, data.size(), data}; }
  // A failed lookup leaves the caller's size as it was; 64 is the size get() passes by default.
  static Answer notFound(UINTN size = 64) { return {EFI_NOT_FOUND, size, {}}; }
};

TEST_F(DataStore, SourcesAnswerInTheirOrder) {
  startStore(standardLog());
  setCmos(0x79, 0x5A);
  ASSERT_EQ(set(0x0601, {1, 2, 3}), EFI_SUCCESS);
  ASSERT_EQ(set(kDefaultedKey, {0x44}, kVendor), EFI_SUCCESS);  // another namespace: its own item
  ASSERT_EQ(set(0x0602, {1}), EFI_SUCCESS);
  ASSERT_EQ(set(0x0602, {}), EFI_SUCCESS);
  struct Case {
    const char *name;
    uint32_t key;
    EFI_GUID ns;
    Answer answer;
    DATA_STORE_SOURCE source;
  };
  const Case cases[] = {
      {"CMOS item, although the DVAR store has a record", 0x79, kPlatform, found({0x0A}), DataStoreSourceCmos},
      {"written in this boot", 0x0601, kPlatform, found({1, 2, 3}), DataStoreSourceWritten},
      {"deleted in this boot", 0x0602, kPlatform, notFound(), DataStoreSourceWritten},
      {"DVAR store before the defaults", kDefaultedKey, kPlatform, found({0x3C, 0x00}), DataStoreSourceDvar},
      {"DVAR store only", kStoredKey, kPlatform, found({0x11, 0x22}), DataStoreSourceDvar},
      {"defaults only", kDefaultOnlyKey, kPlatform, found({0x08}), DataStoreSourceDefaults},
      {"nowhere", kNowhereKey, kPlatform, notFound(), DataStoreSourceNone},
      {"another namespace's DVAR item", kStoredKey, kVendor, found({0x77}), DataStoreSourceDvar},
      {"another namespace's written item", kDefaultedKey, kVendor, found({0x44}), DataStoreSourceWritten},
      {"another namespace has no defaults", kDefaultOnlyKey, kVendor, notFound(), DataStoreSourceNone},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(get(c.key, 64, c.ns), c.answer);
    uint8_t data[64];
    UINTN size = sizeof(data);
    DATA_STORE_SOURCE source = DataStoreSourceNone;
    (void)DataStoreRead(services(), c.key, &c.ns, &size, data, &source);
    EXPECT_EQ(source, c.source);
  }
}

TEST_F(DataStore, ABufferTooSmallGetsTheSizeFromEverySourceButTheDefaults) {
  DvarLog log = standardLog();
  // The record takes four bytes, but a packed flag answers with one, so the size reported must be
  // 1 and not 4.
  log.add(item(0x1042, {0xF8, 0xFF, 0xFF, 0xFF}));
  startStore(log);
  ASSERT_EQ(set(0x0601, {1, 2, 3}), EFI_SUCCESS);
  struct Case {
    const char *name;
    uint32_t key;
    UINTN size;
    UINTN size_after;
  };
  // Sizes are the ones passed in and the ones expected back. A default is the exception: it is 32
  // bytes long, yet the caller's 1 comes back unchanged.
  const Case cases[] = {
      {"CMOS item 2", CMOS_CHECK_KEY, 0, 1},
      {"written item", 0x0601, 2, 3},
      {"DVAR item", kStoredKey, 1, 2},
      {"packed flag", 0x1042, 0, 1},
      {"default: size left as it was", kLongDefaultKey, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer = get(c.key, c.size, kPlatform, 0xEE);
    EXPECT_EQ(answer.status, EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(answer.size, c.size_after);
  }
  // Nothing is copied into a buffer that is too small.
  uint8_t byte = 0xEE;
  // The item has two bytes; the first one must not be copied as a partial answer.
  UINTN size = 1;
  EXPECT_EQ(ppi()->GetData(services(), kStoredKey, &kPlatform, &size, &byte), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(byte, 0xEE);
}

TEST_F(DataStore, MissingArgumentsAreRefused) {
  startStore();
  uint8_t byte = 0;
  UINTN size = 1;
  EXPECT_EQ(ppi()->GetData(services(), kStoredKey, nullptr, &size, &byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ppi()->GetData(services(), kStoredKey, &kPlatform, nullptr, &byte), EFI_INVALID_PARAMETER);
  size = 0;
  EXPECT_EQ(ppi()->GetData(services(), kStoredKey, &kPlatform, &size, nullptr), EFI_INVALID_PARAMETER)
      << "Data is needed even for a size query";
  // Null data is refused because the size is 1; with size 0 it would be a delete request, which is
  // how the set() helper deletes.
  EXPECT_EQ(ppi()->SetData(services(), kStoredKey, &kPlatform, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ppi()->SetData(services(), kStoredKey, nullptr, 1, &byte), EFI_INVALID_PARAMETER);
  // A refused write must not leave a HOB behind.
  EXPECT_TRUE(writtenItems().empty());
}

TEST_F(DataStore, CmosItemsAreSingleBytesWrittenToCmos) {
  startStore();
  EXPECT_EQ(set(0x179, {0x07, 0x01}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(set(0x179, {}), EFI_INVALID_PARAMETER) << "a CMOS item cannot be deleted";
  // Keys 0x79 and 0x179 share this register. Writing 0x07 to the high nibble gives 0x7F, and the
  // low nibble still reads 0x0F.
  setCmos(0x79, 0x0F);
  EXPECT_EQ(set(0x179, {0x07}), EFI_SUCCESS);
  EXPECT_EQ(cmos(0x79), 0x7F);
  EXPECT_EQ(get(0x179), found({0x07}));
  EXPECT_EQ(get(0x79), found({0x0F}));
  // CMOS keeps the value itself, so no written-item HOB is made.
  EXPECT_TRUE(writtenItems().empty());
}

TEST_F(DataStore, WithoutTheBankTableCmosItemsAreDenied) {
  startStore(standardLog(), {.cmos_banks = false});
  // The log has a record for key 0x79, but a CMOS key does not fall back to the DVAR store when
  // its banks are missing.
  EXPECT_EQ(get(0x79).status, EFI_ACCESS_DENIED);
  EXPECT_EQ(get(0x79, 0).status, EFI_BUFFER_TOO_SMALL) << "the size is answered first";
  EXPECT_EQ(set(0x79, {1}), EFI_ACCESS_DENIED);
  // SetData also checks the size before it looks for the banks, so a two-byte write gets the
  // parameter error.
  EXPECT_EQ(set(0x79, {1, 2}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(get(kStoredKey), found({0x11, 0x22}));
}

TEST_F(DataStore, GrowingAWrittenItemMovesItIntoANewHob) {
  startStore(standardLog());
  ASSERT_EQ(set(0x0601, {1, 2, 3}), EFI_SUCCESS);
  // The first HOB has room for three bytes and cannot be enlarged in place, so five bytes need a
  // new one.
  ASSERT_EQ(set(0x0601, {4, 5, 6, 7, 8}), EFI_SUCCESS);
  std::vector<const WRITTEN_ITEM_HOB *> items = writtenItems();
  ASSERT_EQ(items.size(), 2u);
  // The old HOB stays in the list and only loses ITEM_CURRENT, which is how lookups tell the two
  // copies apart.
  EXPECT_EQ(items[0]->ItemFlags, 0) << "the old copy is no longer current";
  EXPECT_EQ(items[1]->ItemFlags, ITEM_CURRENT);
  EXPECT_EQ(items[1]->Capacity, 5u);
  EXPECT_EQ(get(0x0601), found({4, 5, 6, 7, 8}));

  // A shorter value fits the current HOB.
  ASSERT_EQ(set(0x0601, {9}), EFI_SUCCESS);
  EXPECT_EQ(writtenItems().size(), 2u);
  // Only DataSize shrinks; the HOB keeps its capacity of 5 for later writes. The pointers
  // collected earlier still refer to the same HOBs.
  EXPECT_EQ(items[1]->DataSize, 1u);
  EXPECT_EQ(get(0x0601), found({9}));

  // An item of the DVAR store keeps ITEM_IN_STORE when it grows.
  ASSERT_EQ(set(kStoredKey, {1}), EFI_SUCCESS);
  // The one-byte write made the third HOB, and four bytes do not fit it, so this makes the fourth.
  ASSERT_EQ(set(kStoredKey, {1, 2, 3, 4}), EFI_SUCCESS);
  // The vector is a snapshot, so it is collected again to include the new HOBs.
  items = writtenItems();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[2]->ItemFlags, ITEM_IN_STORE);
  EXPECT_EQ(items[3]->ItemFlags, ITEM_CURRENT | ITEM_IN_STORE);
  EXPECT_EQ(items[3]->Key, kStoredKey);
  EXPECT_EQ(std::memcmp(&items[3]->Namespace, &kPlatform, sizeof(EFI_GUID)), 0);
}

TEST_F(DataStore, DeletingAnItemOnlyInTheDvarStore) {
  startStore(standardLog());
  EXPECT_EQ(set(kStoredKey, {}), EFI_SUCCESS);
  std::vector<const WRITTEN_ITEM_HOB *> items = writtenItems();
  ASSERT_EQ(items.size(), 1u);
  // The DVAR record itself stays in flash. An empty HOB marked deleted stands in front of it, and
  // ITEM_IN_STORE remembers that a record lies behind.
  EXPECT_EQ(items[0]->ItemFlags, ITEM_CURRENT | ITEM_DELETED | ITEM_IN_STORE);
  EXPECT_EQ(items[0]->Capacity, 0u);
  EXPECT_EQ(items[0]->DataSize, 0u);
  EXPECT_EQ(get(kStoredKey), notFound()) << "the DVAR record is hidden";
  // The item already counts as absent, so a second delete has nothing to remove.
  EXPECT_EQ(set(kStoredKey, {}), EFI_NOT_FOUND);

  // Written again: into a new HOB, still known to be in the store.
  EXPECT_EQ(set(kStoredKey, {0x5E}), EFI_SUCCESS);
  EXPECT_EQ(get(kStoredKey), found({0x5E}));
  // The deletion marker has capacity 0 and cannot take even one byte, so the value went into a
  // second HOB that inherits ITEM_IN_STORE.
  EXPECT_EQ(writtenItems().back()->ItemFlags, ITEM_CURRENT | ITEM_IN_STORE);

  // Items nowhere, or only in the defaults, cannot be deleted.
  EXPECT_EQ(set(kNowhereKey, {}), EFI_NOT_FOUND);
  EXPECT_EQ(set(kDefaultOnlyKey, {}), EFI_NOT_FOUND);
  // The marker and the rewritten item make two; the two failed deletes added nothing.
  EXPECT_EQ(writtenItems().size(), 2u);
  EXPECT_EQ(get(kDefaultOnlyKey), found({0x08}));
}

TEST_F(DataStore, WriteOnceKeysAreCreatedOnceAndNeverChanged) {
  DvarLog log;
  log.add(item(0x2042, {0xA1}));
  startStore(log);
  struct Case {
    const char *name;
    uint32_t key;
    Bytes data;
    EFI_STATUS status;
  };
  // The cases share one store and depend on their order: 0x2043 does not exist until "first write"
  // creates it. Deleting it before that is denied, where an ordinary absent key would give
  // EFI_NOT_FOUND.
  const Case cases[] = {
      {"held by the DVAR store", 0x2042, {0x01}, EFI_ACCESS_DENIED},
      {"deleting one the DVAR store holds", 0x2042, {}, EFI_ACCESS_DENIED},
      {"deleting one that does not exist", 0x2043, {}, EFI_ACCESS_DENIED},
      {"first write", 0x2043, {0x01}, EFI_SUCCESS},
      {"second write", 0x2043, {0x02}, EFI_ACCESS_DENIED},
      {"deleting the written one", 0x2043, {}, EFI_ACCESS_DENIED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(set(c.key, c.data), c.status);
  }
  EXPECT_EQ(get(0x2042), found({0xA1}));
  EXPECT_EQ(get(0x2043), found({0x01}));
  // The one HOB is from the first write of 0x2043; the refused requests made none.
  EXPECT_EQ(writtenItems().size(), 1u);
}

TEST_F(DataStore, PackedFlagsDecodeTheirWrittenEntries) {
  struct Case {
    const char *name;
    Bytes stored;
    Answer answer;
  };
  // Four bytes hold sixteen 2-bit entries, lowest bits first, and 11 means unwritten. The last
  // entry before the first 11 decides: 10 reads as 1, 00 and 01 as 0. 0xF8 is 11 11 10 00 in
  // binary, so its entries run 00, 10, 11 and the flag is 1. With sixteen entries of 10 there is
  // no 11 to stop at, and the last entry answers.
  const Case cases[] = {
      {"F4 FF FF FF: entries 00, 01", {0xF4, 0xFF, 0xFF, 0xFF}, found({0})},
      {"F8 FF FF FF: entries 00, 10, 11", {0xF8, 0xFF, 0xFF, 0xFF}, found({1})},
      {"02 FF FF FF: entries 10, 00, 00, 00, 11", {0x02, 0xFF, 0xFF, 0xFF}, found({0})},
      {"all zero", {0x00, 0x00, 0x00, 0x00}, found({0})},
      {"all sixteen entries 10", {0xAA, 0xAA, 0xAA, 0xAA}, found({1})},
      {"first entry unwritten: the caller's byte stays", {0xFF, 0xFF, 0xFF, 0xFF}, found({0xEE})},
      {"two bytes: not a packed flag, its default answers", {0x00, 0x00}, found({0x01})},
      {"five bytes: not a packed flag, its default answers", {0, 0, 0, 0, 0}, found({0x01})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Starts over for each case, so that the context and HOBs of the previous store do not take
    // part.
    SetUp();
    DvarLog log;
    log.add(item(kPackedDefaultKey, c.stored));
    startStore(log);
    // The buffer is filled with 0xEE to expose the unwritten case: the call succeeds but leaves
    // the caller's byte alone.
    EXPECT_EQ(get(kPackedDefaultKey, 1, kPlatform, 0xEE), c.answer);
  }
  // A packed flag the store lacks and the defaults lack.
  EXPECT_EQ(get(0x1042), notFound());
}

TEST_F(DataStore, DefaultsModeAnswersDefaultsBeforeTheDvarStore) {
  for (uint8_t check : {CMOS_ITEM_GOOD, CMOS_ITEM_DEFAULTS_LOADED}) {
    SCOPED_TRACE(check);
    SetUp();
    // SetUp has just put the good value in the check byte, so it is changed after that and before
    // startStore, where DataStoreInit reads it.
    setCmos(dstest::kCmosCheckRegister, check);
    startStore(standardLog());
    const bool defaults_mode = check == CMOS_ITEM_DEFAULTS_LOADED;
    EXPECT_EQ(context()->DefaultsMode, defaults_mode);
    // Both sources hold this key: the defaults say 00 00 and the log says 3C 00, so the bytes show
    // which was asked first.
    EXPECT_EQ(get(kDefaultedKey), defaults_mode ? found({0x00, 0x00}) : found({0x3C, 0x00}));
    EXPECT_EQ(get(kStoredKey), found({0x11, 0x22})) << "without a default the DVAR store answers";
    // This key answers 1 while the mode is on and is absent otherwise, so a caller can test the
    // mode by asking for it.
    EXPECT_EQ(get(DEFAULTS_MODE_KEY, 64, kDefaultsMode), defaults_mode ? found({1}) : notFound());
    // Written items still come first.
    ASSERT_EQ(set(kDefaultedKey, {0x01}), EFI_SUCCESS);
    EXPECT_EQ(get(kDefaultedKey), found({0x01}));
  }
}

TEST_F(DataStore, EnteringDefaultsModeClearsTheFlagsOfTheSelectedVariables) {
  startStore();
  DATA_STORE_CONTEXT *store = context();
  ASSERT_EQ(store->Defaults.SelectedCount, 1u) << "\"Setup\" alone";
  // A reference into the context itself, so the changes below are made to the store's live data.
  DEFAULTS_SELECTED_VARIABLE &setup = SelectedVariables(store)[0];
  const uint16_t index = setup.VariableIndex;
  // Sets all the flag bits beside the index, so that the comparison below fails if
  // EnterDefaultsMode leaves one set or disturbs the index.
  setup.VariableIndex |= DEFAULTS_SELECTED_FLAGS_MASK;
  EnterDefaultsMode(services(), store);
  EXPECT_EQ(setup.VariableIndex, index);
  EXPECT_EQ(store->DefaultsMode, 1);
  EXPECT_EQ(get(DEFAULTS_MODE_KEY, 64, kDefaultsMode), found({1}));
}

TEST_F(DataStore, TheContextGetsItsRoomForSetupOnceMemoryIsThere) {
  static constexpr EFI_GUID kContextGuid = DATA_STORE_CONTEXT_GUID;
  constexpr EFI_GUID kPermanentMemory = EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID;
  constexpr size_t kEntries = sizeof(DATA_STORE_CONTEXT) + sizeof(DEFAULTS_SELECTED_VARIABLE);
  constexpr size_t kWhole = kEntries + SETUP_VARIABLE_SIZE;
  auto contextHobs = [this] {
    std::vector<const EFI_HOB_GENERIC_HEADER *> hobs;
    void *cursor = nullptr;
    for (void *data = FindFirstGuidHob(services(), &kContextGuid, &cursor); data != nullptr;
         data = FindNextGuidHob(services(), &kContextGuid, &cursor)) {
      hobs.push_back(static_cast<const EFI_HOB_GENERIC_HEADER *>(cursor));
    }
    return hobs;
  };
  auto dataBytes = [](const EFI_HOB_GENERIC_HEADER *hob) { return hob->HobLength - sizeof(EFI_HOB_GUID_TYPE); };

  // Made before memory, in defaults mode, with an item written: the entries
  // alone, then the whole room in a new HOB that carries the state over.
  setCmos(dstest::kCmosCheckRegister, CMOS_ITEM_DEFAULTS_LOADED);
  startStore(standardLog());
  ASSERT_EQ(set(0x0601, {1, 2, 3}), EFI_SUCCESS);
  ASSERT_EQ(contextHobs().size(), 1u);
  const EFI_HOB_GENERIC_HEADER *early = contextHobs()[0];
  EXPECT_GE(dataBytes(early), kEntries);
  EXPECT_LT(dataBytes(early), kWhole) << "no buffers in temporary RAM";
  const DEFAULTS_SELECTED_VARIABLE setup = SelectedVariables(context())[0];
  const DATA_STORE_CONTEXT before = *context();
  installPpi(kPermanentMemory, nullptr);
  ASSERT_EQ(contextHobs().size(), 1u) << "one context for the boot";
  EXPECT_EQ(early->HobType, EFI_HOB_TYPE_UNUSED);
  EXPECT_GE(dataBytes(contextHobs()[0]), kWhole);
  DATA_STORE_CONTEXT *whole = context();
  EXPECT_EQ(GetDataStoreContext(services()), whole);
  EXPECT_EQ(std::memcmp(&whole->Dvar, &before.Dvar, sizeof(before.Dvar)), 0);
  EXPECT_EQ(std::memcmp(&whole->Defaults, &before.Defaults, sizeof(before.Defaults)), 0);
  EXPECT_EQ(whole->DefaultsMode, 1);
  EXPECT_EQ(std::memcmp(&SelectedVariables(whole)[0], &setup, sizeof(setup)), 0);
  const auto *buffers = reinterpret_cast<const uint8_t *>(SelectedVariables(whole) + 1);
  EXPECT_EQ(std::count(buffers, buffers + SETUP_VARIABLE_SIZE, 0), SETUP_VARIABLE_SIZE);
  EXPECT_EQ(get(kStoredKey), found({0x11, 0x22}));
  EXPECT_EQ(get(0x0601), found({1, 2, 3}));
  EXPECT_EQ(get(kDefaultedKey), found({0x00, 0x00})) << "still in defaults mode";

  // Made after memory: whole at once.
  SetUp();
  installPpi(kPermanentMemory, nullptr);
  startStore(standardLog());
  ASSERT_EQ(contextHobs().size(), 1u);
  EXPECT_GE(dataBytes(contextHobs()[0]), kWhole);
  EXPECT_EQ(get(kStoredKey), found({0x11, 0x22}));
}

// The check function receives no context of its own, so the test passes its answer through a
// global.
bool gPlatformSaysValid = true;
BOOLEAN EFIAPI PlatformCheck(CONST EFI_PEI_SERVICES **) { return gPlatformSaysValid; }

// The check byte of CMOS item 2 (register 0x6F) decides at DataStoreInit.
TEST_F(DataStore, TheCmosCheckByteDecidesTrustDefaultsModeOrAReload) {
  struct Case {
    const char *name;
    uint8_t check;
    bool platform_says_valid;
    bool reload;
    bool defaults_mode;
    bool battery = true;
    bool latched = false;  // the bridge latched a power failure of the clock's well
  };
  const Case cases[] = {
      {"0x55 with good checksums", 0x55, true, false, false},
      {"0xA5, never marked", 0xA5, true, false, false},
      {"0x5A, reloaded at an earlier boot", 0x5A, true, false, true},
      {"0x13", 0x13, true, true, true},
      {"0x55, but the platform check says no", 0x55, false, true, true},
      // A dead battery's chip holds garbage, which may read as any check byte.
      {"0x55 with the battery dead", 0x55, true, true, true, false},
      {"0xA5 with the battery dead", 0xA5, true, true, true, false},
      {"0x55 after a power failure the bridge latched", 0x55, true, true, true, true, true},
  };
  static const CMOS_CHECK_PPI kCheck = {PlatformCheck};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::array<uint8_t, 256> before{};
    for (size_t reg = 0x0E; reg < 0x80; reg++) before[reg] = static_cast<uint8_t>(0x80 + reg);
    before[0x0D] = c.battery ? board::RtcCmos::kValidRam : 0;
    board().pci().setRtcPowerFailed(c.latched);
    before[dstest::kCmosCheckRegister] = c.check;
    board().cmos().loadContents(before);
    gPlatformSaysValid = c.platform_says_valid;
    installPpi(EFI_GUID(CMOS_CHECK_PPI_GUID), &kCheck);
    test::StatusCodeRecorder recorder;
    ASSERT_EQ((*services())->InstallPpi(services(), recorder.descriptor()), EFI_SUCCESS);
    startStore();

    EXPECT_EQ(context()->DefaultsMode, c.defaults_mode);
    EXPECT_EQ(get(DEFAULTS_MODE_KEY, 64, kDefaultsMode), c.defaults_mode ? found({1}) : notFound());
    const std::array<uint8_t, 256> &after = board().cmos().contents();
    if (!c.reload) {
      EXPECT_EQ(after, before);
      EXPECT_TRUE(recorder.codes().empty());
      continue;
    }
    EXPECT_EQ(recorder.codes(), (std::vector<test::ReportedCode>{{EFI_ERROR_CODE, CMOS_DEFAULTS_LOADED}}));
    for (size_t reg = 0; reg < 0x0E; reg++) EXPECT_EQ(after[reg], before[reg]) << "clock register " << reg;
    EXPECT_EQ(after[0x0E], 0x8E) << "0x0E and 0x0F are spared too";
    // The store's own items and the bytes nobody holds below the manager's
    // range are cleared, then the items with defaults and item 2 written;
    // the other owners' bytes stay: the century, the manager's range, the
    // error log's records while the battery is good, the controller byte.
    std::array<uint8_t, 256> expected = before;
    const bool keep_log = c.battery && !c.latched;
    for (size_t reg = 0x10; reg < 0x40; reg++) {
      if (reg == 0x32 || (keep_log && reg >= 0x3A && reg <= 0x3C)) continue;
      expected[reg] = 0;
    }
    for (size_t reg : {0x64, 0x66, 0x67, 0x6C, 0x6E}) expected[reg] = 0;
    if (!keep_log) {
      for (size_t reg : {0x69, 0x6B, 0x6D}) expected[reg] = 0;
    }
    expected[0x78] = static_cast<uint8_t>(before[0x78] & ~0x40);
    expected[0x79] = 0x7F;  // 0x0F from key 0x79, 0x07 from key 0x179
    expected[0x64] = 0x01;  // key 0x24DA
    expected[0x6A] = 0x03;  // key 0x24DD
    expected[dstest::kCmosCheckRegister] = CMOS_ITEM_DEFAULTS_LOADED;
    std::copy(after.begin() + 0x80, after.end(), expected.begin() + 0x80);
    EXPECT_EQ(after, expected);
  }
}

TEST_F(DataStore, AReloadBeforeTheStatusCodePpiIsReportedWhenTheDispatcherNextNotifies) {
  // 0x13 forces a reload during startStore, when no status code PPI is installed yet.
  setCmos(dstest::kCmosCheckRegister, 0x13);
  startStore();
  test::StatusCodeRecorder recorder;
  ASSERT_EQ((*services())->InstallPpi(services(), recorder.descriptor()), EFI_SUCCESS);
  EXPECT_TRUE(recorder.codes().empty()) << "a dispatch notification waits for the dispatcher";
  // Takes the dispatcher's part by hand; the pending notification runs here and delivers the
  // report.
  PeiProcessDispatchNotifications(services());
  EXPECT_EQ(recorder.codes(), (std::vector<test::ReportedCode>{{EFI_ERROR_CODE, CMOS_DEFAULTS_LOADED}}));
}

TEST_F(DataStore, MissingPlatformHobsEmptyTheirSources) {
  // No defaults table HOB: no context, so no DVAR store and no defaults; the
  // PPI is installed all the same, and CMOS is not checked.
  setCmos(dstest::kCmosCheckRegister, 0x13);
  startStore(standardLog(), {.defaults_table = false});
  EXPECT_EQ(context(), nullptr);
  // 0x13 would have caused a reload, so finding it unchanged shows that the check did not run.
  EXPECT_EQ(cmos(dstest::kCmosCheckRegister), 0x13);
  EXPECT_EQ(get(kStoredKey), notFound());
  EXPECT_EQ(get(kDefaultOnlyKey), notFound());
  // CMOS items need the bank table and the map but no context, so they still answer.
  EXPECT_EQ(get(0x79), found({0x00}));
  // The flash does hold a record for this key, but without a context the store does not see it.
  EXPECT_EQ(set(kStoredKey, {}), EFI_NOT_FOUND) << "nothing to delete";
  // Written items live in HOBs of their own and work without the context too.
  EXPECT_EQ(set(kStoredKey, {0x42}), EFI_SUCCESS);
  EXPECT_EQ(get(kStoredKey), found({0x42}));

  // No flash area HOB: an empty DVAR store, the defaults, and CMOS unchecked.
  SetUp();
  setCmos(dstest::kCmosCheckRegister, 0x13);
  startStore(standardLog(), {.flash_area = false});
  // This time the context exists, because the defaults table is there; only the flash source is
  // empty.
  ASSERT_NE(context(), nullptr);
  EXPECT_EQ(context()->DefaultsMode, 0);
  EXPECT_EQ(cmos(dstest::kCmosCheckRegister), 0x13);
  EXPECT_EQ(get(kStoredKey), notFound());
  // The default 00 00 answers, not the 3C 00 that the unseen log holds.
  EXPECT_EQ(get(kDefaultedKey), found({0x00, 0x00}));
}

TEST_F(DataStore, AWriteWhoseHobCannotBeMadeChangesNothing) {
  startStore(standardLog());
  ASSERT_EQ(set(0x0601, {1, 2, 3}), EFI_SUCCESS);
  EXPECT_EQ(set(0x0602, Bytes(WRITTEN_ITEM_MAX_CAPACITY + 1, 0)), EFI_OUT_OF_RESOURCES)
      << "too long for the 16-bit HOB length";
  // Done while HOB space is still plentiful, so the pair of writes tests the length limit alone.
  EXPECT_EQ(set(0x0602, Bytes(WRITTEN_ITEM_MAX_CAPACITY, 0)), EFI_SUCCESS) << "the longest that fits";

  // Leave less HOB space than the next HOB needs.
  void *list = nullptr;
  ASSERT_EQ((*services())->GetHobList(services(), &list), EFI_SUCCESS);
  auto *phit = static_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(list);
  // HOBs are taken from between these two addresses. Sixteen bytes are fewer than a written-item
  // HOB needs, so each write that wants a new one must fail.
  phit->EfiFreeMemoryTop = phit->EfiFreeMemoryBottom + 16;
  const size_t hobs = writtenItems().size();

  // The new HOB has to be obtained before the old one gives up ITEM_CURRENT; in the other order
  // this failure would lose the value 1, 2, 3.
  EXPECT_EQ(set(0x0601, {4, 5, 6, 7, 8}), EFI_OUT_OF_RESOURCES) << "growing";
  EXPECT_EQ(get(0x0601), found({1, 2, 3}));
  EXPECT_EQ(set(0x0603, {1}), EFI_OUT_OF_RESOURCES) << "a new item";
  EXPECT_EQ(get(0x0603), notFound());
  // Deleting a stored item also needs a HOB for the marker, so it can run out of space like a
  // write, and the record stays visible.
  EXPECT_EQ(set(kStoredKey, {}), EFI_OUT_OF_RESOURCES) << "deleting a stored item";
  EXPECT_EQ(get(kStoredKey), found({0x11, 0x22}));
  EXPECT_EQ(writtenItems().size(), hobs);
  // The failed attempt to grow item 0x0601 must leave its flags as they were.
  EXPECT_EQ(writtenItems()[0]->ItemFlags, ITEM_CURRENT);
  // What fits its HOB still changes.
  EXPECT_EQ(set(0x0601, {9}), EFI_SUCCESS);
  // One byte fits the existing capacity of 3, so this write needs no HOB space.
  EXPECT_EQ(get(0x0601), found({9}));
}

}  // namespace
