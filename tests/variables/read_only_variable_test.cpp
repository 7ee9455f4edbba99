// NvramPeiInit on the board: the copy it picks in flash, the order of the
// stores, the "Setup" vetting, the location HOB, the decision hooks and both
// PPIs.
#include "variables/read_only_variable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "image/flash.h"
#include "image/nvram/nvram_copy.h"
#include "platform/guid_hob.h"
#include "ppi/data_store.h"
#include "tests/support/core_harness.h"
#include "tests/variables/store_fixture.h"

namespace {

using image::Bytes;
using image::NvarLog;
using nvtest::kDefaultsGuid;
using nvtest::kSetupGuid;
using nvtest::kVendorA;
using nvtest::wide;

// The GUID macros are initialisers; the lookups by GUID need an object whose address they can
// take.
constexpr EFI_GUID kVariable2Guid = EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID;
constexpr EFI_GUID kVariableGuid = EFI_PEI_READ_ONLY_VARIABLE_PPI_GUID;
constexpr EFI_GUID kLocationGuid = NVRAM_LOCATION_HOB_GUID;

// Each store holds "Tag" with a letter naming it, and one variable of its own.
struct CopyContents {
  char tag = 'N';
  // No value leaves "Setup" out, which is accepted. Zero stores an empty one, which is rejected
  // like any wrong size tried here, so the two must stay distinct.
  std::optional<size_t> setup_size = SETUP_VARIABLE_SIZE;
  bool std_defaults = true;
  bool mfg_defaults = true;
};

// Builds a log of its own that copyBytes stores as the data of one variable. The default sets
// therefore live inside the NVRAM copy and are out of reach when no copy is usable.
Bytes defaultSet(char tag) {
  NvarLog set;
  set.add({.name = u"Tag", .guid = kVendorA, .data = {static_cast<uint8_t>(tag)}});
  set.add({.name = std::u16string(u"Only") + char16_t(tag), .guid = kVendorA, .data = {1}});
  return set.defaultSet();
}

// The order of adding is the order of enumeration, which the name index test spells out. The state
// goes into the finished copy and decides whether NvramPeiInit may choose it.
Bytes copyBytes(const CopyContents &contents, uint8_t state) {
  NvarLog log;
  log.add({.name = u"Tag", .guid = kVendorA, .data = {static_cast<uint8_t>(contents.tag)}});
  log.add({.name = std::u16string(u"Only") + char16_t(contents.tag), .guid = kVendorA, .data = {1}});
  if (contents.setup_size) log.add({.name = u"Setup", .guid = kSetupGuid, .data = Bytes(*contents.setup_size, 0x5E)});
  if (contents.std_defaults) log.add({.name = u"StdDefaults", .guid = kDefaultsGuid, .data = defaultSet('S')});
  if (contents.mfg_defaults) log.add({.name = u"MfgDefaults", .guid = kDefaultsGuid, .data = defaultSet('M')});
  return image::buildNvramCopy(log, {.state = state});
}

// A copy that is not given leaves its place in the flash image erased.
void loadCopies(std::optional<Bytes> main, std::optional<Bytes> backup) {
  image::FlashImage flash;
  if (main) flash.place(image::kNvramMainAddress, *main);
  if (backup) flash.place(image::kNvramBackupAddress, *backup);
  board::Board::instance().loadFlash(flash.bytes());
}

// Decision routines for other builds' policies.
BOOLEAN EFIAPI Yes(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *) { return TRUE; }
BOOLEAN EFIAPI No(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *) { return FALSE; }
// TRUE when the NVRAM copy, read through the PPI it is given, holds "OnlyN"
// and that PPI does not reach any default set.
BOOLEAN EFIAPI NvramSaysIgnore(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *Ppi) {
  UINTN size = 0;
  if (Ppi->GetVariable(Ppi, wide(u"OnlyN"), &kVendorA, nullptr, &size, nullptr) != EFI_BUFFER_TOO_SMALL) return FALSE;
  for (const char16_t *only : {u"OnlyS", u"OnlyM"}) {
    size = 0;
    if (Ppi->GetVariable(Ppi, wide(only), &kVendorA, nullptr, &size, nullptr) != EFI_NOT_FOUND) return FALSE;
  }
  return TRUE;
}

constexpr NVRAM_DECISION_ROUTINE kNone[] = {nullptr};
// The FALSE in front shows that a list goes on until a routine says TRUE or the null entry ends
// it.
constexpr NVRAM_DECISION_ROUTINE kYes[] = {No, Yes, nullptr};
constexpr NVRAM_DECISION_ROUTINE kNvramSaysIgnore[] = {NvramSaysIgnore, nullptr};
constexpr EFI_PEI_GET_VARIABLE2 kNoGetFilters[] = {nullptr};
constexpr EFI_PEI_GET_NEXT_VARIABLE_NAME2 kNoNextFilters[] = {nullptr};

NVRAM_PLATFORM_POLICY policy(NVRAM_DECISION_ROUTINE mfg, const NVRAM_DECISION_ROUTINE *ignore,
                             const NVRAM_DECISION_ROUTINE *first) {
  // The lists have static storage, so the returned policy can be copied into a case table and used
  // later.
  return {&gNvramBuildConfig, mfg, ignore, first, kNoGetFilters, kNoNextFilters};
}

class NvramPeiInitTest : public testing::Test {
 protected:
  // The board is shared by all tests, so an RTC bit left set would put defaults first in a later
  // one.
  ~NvramPeiInitTest() override { board::Board::instance().pci().setRtcPowerFailed(false); }

  // Loads the copies, powers the board up (with the RTC bit as asked) and runs the hook.
  void run(std::optional<Bytes> main, std::optional<Bytes> backup, const NVRAM_PLATFORM_POLICY *with = nullptr,
           bool rtc_power_lost = false) {
    // Flash and the RTC bit have to be in place before the hook runs, as it reads both. A new
    // harness replaces the old one, so a PPI, context or HOB from an earlier run must not be used
    // after this. The ASSERTs leave just this function; the calling test goes on.
    loadCopies(std::move(main), std::move(backup));
    board::Board::instance().pci().setRtcPowerFailed(rtc_power_lost);
    harness_.emplace();
    EFI_STATUS status = with ? NvramPeiInitWithPolicy(services(), with) : NvramPeiInit(nullptr, services());
    ASSERT_EQ(status, EFI_SUCCESS);
    void *ppi = nullptr;
    ASSERT_EQ((*services())->LocatePpi(services(), &kVariable2Guid, 0, nullptr, &ppi), EFI_SUCCESS);
    ppi_ = static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI *>(ppi);
  }

  const EFI_PEI_SERVICES **services() const { return harness_->services(); }
  // The context is found from the PPI's own address, which is what lets a moved copy of both work.
  READ_ONLY_VARIABLE_CONTEXT *context() const { return ContextFromVariablePpi(ppi_); }

  // The tags of the stores in search order, e.g. "NS".
  std::string order() const {
    // Asks each store directly and not through the PPI, so stores hidden behind the first one show
    // up too.
    std::string tags;
    for (UINT32 i = 0; i < context()->StoreCount; i++) {
      uint8_t tag = 0;
      UINTN size = 1;
      EXPECT_EQ(StoreGetVariable(wide(u"Tag"), &kVendorA, nullptr, &size, &tag, &context()->Stores[i]), EFI_SUCCESS);
      tags.push_back(static_cast<char>(tag));
    }
    return tags;
  }

  // Goes through the PPI, so the first store in search order answers. No value means that the read
  // failed.
  std::optional<char> tagSeen() const {
    uint8_t tag = 0;
    UINTN size = 1;
    if (ppi_->GetVariable(ppi_, wide(u"Tag"), &kVendorA, nullptr, &size, &tag) != EFI_SUCCESS) return std::nullopt;
    return static_cast<char>(tag);
  }

  const NVRAM_LOCATION_HOB_DATA *locationHob() const {
    // The search leaves the cursor at the HOB it found, which gives access to the header in front
    // of the data. The 52 bytes are 24 of GUID HOB header and 28 of data, rounded up to 56.
    // Returns null without a HOB, so callers check before reading.
    void *cursor = nullptr;
    auto *data = static_cast<const NVRAM_LOCATION_HOB_DATA *>(FindFirstGuidHob(services(), &kLocationGuid, &cursor));
    if (data == nullptr) return nullptr;
    // 52 bytes of header and data; CreateHob keeps HOBs 8-byte multiples.
    EXPECT_EQ(static_cast<const EFI_HOB_GENERIC_HEADER *>(cursor)->HobLength, 56);
    EXPECT_EQ(FindNextGuidHob(services(), &kLocationGuid, &cursor), nullptr) << "one location HOB";
    return data;
  }

  std::optional<test::CoreHarness> harness_;
  const EFI_PEI_READ_ONLY_VARIABLE2_PPI *ppi_ = nullptr;
};

struct OrderCase {
  const char *title;
  CopyContents contents;
  NVRAM_PLATFORM_POLICY policy;
  bool rtc_power_lost;
  const char *order;  // tags of the stores in search order
  UINT32 mode;
};

TEST_F(NvramPeiInitTest, SearchOrderAndModeForEachSituation) {
  const OrderCase cases[] = {
      {"normal", {}, gNvramPlatformPolicy, false, "NS", 0},
      {"RTC power lost", {}, gNvramPlatformPolicy, true, "SN", NVRAM_LOCATION_DEFAULTS_FIRST},
      {"a defaults-first routine says so", {}, policy(No, kNone, kYes), false, "SN", NVRAM_LOCATION_DEFAULTS_FIRST},
      {"an ignore routine says so", {}, policy(No, kYes, kYes), true, "S", NVRAM_LOCATION_STORE_IGNORED},
      {"an ignore routine reading the NVRAM copy",
       {},
       policy(No, kNvramSaysIgnore, kNone),
       false,
       "S",
       NVRAM_LOCATION_STORE_IGNORED},
      {"manufacturing mode", {}, policy(Yes, kNone, kNone), false, "MNS", NVRAM_LOCATION_MFG_DEFAULTS},
      {"manufacturing mode, an ignore routine reading the NVRAM copy",
       {},
       policy(Yes, kNvramSaysIgnore, kNone),
       false,
       "MS",
       NVRAM_LOCATION_MFG_DEFAULTS | NVRAM_LOCATION_STORE_IGNORED},
      {"manufacturing mode and defaults first",
       {},
       policy(Yes, kNone, kYes),
       false,
       "MSN",
       NVRAM_LOCATION_MFG_DEFAULTS | NVRAM_LOCATION_DEFAULTS_FIRST},
      {"manufacturing mode without its set", {.mfg_defaults = false}, policy(Yes, kNone, kNone), false, "NS", 0},
      {"no default sets",
       {.std_defaults = false, .mfg_defaults = false},
       gNvramPlatformPolicy,
       true,
       "N",
       NVRAM_LOCATION_DEFAULTS_FIRST},
      {"Setup absent", {.setup_size = std::nullopt}, gNvramPlatformPolicy, false, "NS", 0},
      {"Setup of 3500 bytes", {.setup_size = 3500}, gNvramPlatformPolicy, false, "", 0},
      {"Setup of 3500 bytes, defaults first",
       {.setup_size = 3500},
       gNvramPlatformPolicy,
       true,
       "",
       NVRAM_LOCATION_DEFAULTS_FIRST},
      {"Setup of 0 bytes", {.setup_size = 0}, gNvramPlatformPolicy, false, "", 0},
  };
  for (const OrderCase &c : cases) {
    SCOPED_TRACE(c.title);
    run(copyBytes(c.contents, image::kStateDataValid), std::nullopt, &c.policy, c.rtc_power_lost);
    EXPECT_EQ(order(), c.order);
    const NVRAM_LOCATION_HOB_DATA *hob = locationHob();
    ASSERT_NE(hob, nullptr);
    EXPECT_EQ(hob->Mode, c.mode);
    EXPECT_EQ(hob->CopyAddress, 0xFFA00000u);
    EXPECT_EQ(hob->CopySize, 0x20000u);
    EXPECT_EQ(hob->FirstRecordOffset, 0x60u);
    if (c.order[0] == 0) {
      // Withheld: even default-set variables are gone.
      EXPECT_EQ(tagSeen(), std::nullopt);
      UINTN size = 0;
      EXPECT_EQ(ppi_->GetVariable(ppi_, wide(u"OnlyS"), &kVendorA, nullptr, &size, nullptr), EFI_NOT_FOUND);
      EXPECT_EQ(context()->NvramStoreIndex, READ_ONLY_VARIABLE_NO_NVRAM_STORE);
    } else {
      EXPECT_EQ(tagSeen(), c.order[0]) << "the first store answers";
      // The NVRAM copy's place in the list is where the order names it.
      size_t nvram = std::string(c.order).find('N');
      EXPECT_EQ(context()->NvramStoreIndex,
                nvram == std::string::npos ? READ_ONLY_VARIABLE_NO_NVRAM_STORE : static_cast<UINT32>(nvram));
    }
  }
}

TEST_F(NvramPeiInitTest, RtcPowerLossLetsDefaultsWinButKeepsNvramOnlyVariables) {
  run(copyBytes({}, image::kStateDataValid), std::nullopt, nullptr, true);
  EXPECT_EQ(tagSeen(), 'S');
  UINTN size = 0;
  // Defaults first changes the order and drops nothing: "OnlyN" is in no default set, so the
  // search goes on to NVRAM.
  EXPECT_EQ(ppi_->GetVariable(ppi_, wide(u"OnlyN"), &kVendorA, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(locationHob()->Mode, NVRAM_LOCATION_DEFAULTS_FIRST);
}

struct CopyCase {
  const char *title;
  std::optional<uint8_t> main_state;  // none: the copy is not there (erased flash)
  std::optional<uint8_t> backup_state;
  std::optional<char> answering;  // tag of the copy in use, none: no copy
  UINT32 copy_address;
  UINT32 other_address;
  UINT32 mode;
};

// A valid main copy wins whatever the backup says. A main copy marked for update gives way to a
// valid backup, but is still used when the backup is erased or deleted. With no usable copy the
// HOB names the main address all the same. The copies are 0x20000 bytes apart, so the backup is at
// 0xFFA00000 + 0x20000 = 0xFFA20000.
TEST_F(NvramPeiInitTest, TheCopyInUseAndTheLocationHob) {
  using namespace image;
  const CopyCase cases[] = {
      {"both valid, backup marked", kStateDataValid, kStateMarkedForUpdate, 'N', 0xFFA00000, 0xFFA20000, 0},
      {"main erased state", 0, kStateDataValid, 'B', 0xFFA20000, 0xFFA00000, 0},
      {"main absent", std::nullopt, kStateDataValid, 'B', 0xFFA20000, 0xFFA00000, 0},
      {"main marked, backup valid", kStateMarkedForUpdate, kStateDataValid, 'B', 0xFFA20000, 0xFFA00000, 0},
      {"main marked, backup erased", kStateMarkedForUpdate, 0, 'N', 0xFFA00000, 0xFFA20000, 0},
      {"main marked, backup deleted", kStateMarkedForUpdate, kStateDeleted, 'N', 0xFFA00000, 0xFFA20000, 0},
      {"both erased", 0, 0, std::nullopt, 0xFFA00000, 0xFFA20000, NVRAM_LOCATION_STORE_IGNORED},
      {"nothing in flash", std::nullopt, std::nullopt, std::nullopt, 0xFFA00000, 0xFFA20000,
       NVRAM_LOCATION_STORE_IGNORED},
  };
  for (const CopyCase &c : cases) {
    SCOPED_TRACE(c.title);
    std::optional<Bytes> main, backup;
    if (c.main_state) main = copyBytes({.tag = 'N'}, *c.main_state);
    if (c.backup_state) backup = copyBytes({.tag = 'B'}, *c.backup_state);
    run(main, backup);
    EXPECT_EQ(tagSeen(), c.answering);
    const NVRAM_LOCATION_HOB_DATA *hob = locationHob();
    ASSERT_NE(hob, nullptr);
    EXPECT_EQ(hob->CopyAddress, c.copy_address);
    EXPECT_EQ(hob->OtherCopyAddress, c.other_address);
    EXPECT_EQ(hob->Mode, c.mode);
    if (!c.answering) {
      UINTN size = 64;
      CHAR16 name[32] = {};
      EFI_GUID guid{};
      EXPECT_EQ(ppi_->NextVariableName(ppi_, &size, name, &guid), EFI_NOT_FOUND);
      EXPECT_EQ(context()->StoreCount, 0u);
    }
  }
}

TEST_F(NvramPeiInitTest, ACopyWithoutTheVolumeSignatureIsIgnored) {
  Bytes main = copyBytes({}, image::kStateDataValid);
  // The state still says valid, so it is not enough to make the copy usable.
  main[offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature)] = 'X';
  run(main, std::nullopt);
  EXPECT_EQ(context()->StoreCount, 0u);
  EXPECT_EQ(locationHob()->Mode, NVRAM_LOCATION_STORE_IGNORED);
}

TEST_F(NvramPeiInitTest, WithoutABackupCopyTheMainCopyIsUsedAsItIs) {
  NVRAM_BUILD_CONFIG config = gNvramBuildConfig;
  // With a backup configured, these states would select "B", as the table above shows. A zero base
  // takes the backup out of the choice although it is in flash, and the HOB reports no other copy.
  // Config and policy are local copies, so the globals stay as they are for other tests.
  config.NvramBackupBase = 0;
  config.NvramBuildOption = 1;
  NVRAM_PLATFORM_POLICY single = gNvramPlatformPolicy;
  single.Config = &config;
  run(copyBytes({}, image::kStateMarkedForUpdate), copyBytes({.tag = 'B'}, image::kStateDataValid), &single);
  EXPECT_EQ(tagSeen(), 'N');
  EXPECT_EQ(locationHob()->OtherCopyAddress, 0u);
  EXPECT_EQ(locationHob()->Mode, NVRAM_LOCATION_BUILD_OPTION);
}

TEST_F(NvramPeiInitTest, TheOlderPpiForwardsToTheNewer) {
  run(copyBytes({}, image::kStateDataValid), std::nullopt);
  void *older = nullptr;
  ASSERT_EQ((*services())->LocatePpi(services(), &kVariableGuid, 0, nullptr, &older), EFI_SUCCESS);
  auto *ppi = static_cast<const EFI_PEI_READ_ONLY_VARIABLE_PPI *>(older);
  const std::u16string names[] = {u"Tag", u"OnlyN", u"OnlyS", u"Setup", u"Missing"};
  for (const std::u16string &name : names) {
    SCOPED_TRACE(image::narrow(name));
    // No room asks for the size, one byte just holds the one-byte variables, and 4096 is the full
    // buffer.
    for (UINTN room : {UINTN{0}, UINTN{1}, UINTN{4096}}) {
      // Zeroed buffers let the comparison cover the bytes that a call should leave alone.
      Bytes a(4096, 0), b(4096, 0);
      UINTN size_a = room, size_b = room;
      UINT32 attr_a = 0, attr_b = 0;
      EFI_GUID guid = name == u"Setup" ? kSetupGuid : kVendorA;
      EFI_STATUS status_a = ppi_->GetVariable(ppi_, wide(name), &guid, &attr_a, &size_a, room ? a.data() : nullptr);
      EFI_STATUS status_b =
          ppi->PeiGetVariable(services(), wide(name), &guid, &attr_b, &size_b, room ? b.data() : nullptr);
      EXPECT_EQ(status_a, status_b);
      EXPECT_EQ(size_a, size_b);
      EXPECT_EQ(attr_a, attr_b);
      EXPECT_EQ(a, b);
    }
  }
  // Enumeration through the older PPI shares the newer one's cursor.
  CHAR16 name[64] = {};
  EFI_GUID guid{};
  UINTN size = sizeof(name);
  ASSERT_EQ(ppi->PeiGetNextVariableName(services(), &size, name, &guid), EFI_SUCCESS);
  // The first call left the size of "Tag", 8 bytes with its terminator. "OnlyN" needs 12, so
  // without this reset the second call would find too little room.
  size = sizeof(name);
  ASSERT_EQ(ppi_->NextVariableName(ppi_, &size, name, &guid), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(name)), u"OnlyN");
}

TEST(NvramPeiInitForwarding, WithoutTheNewerPpiTheOlderRoutinesReportNotFound) {
  test::CoreHarness harness;
  UINTN size = 0;
  EXPECT_EQ(PeiGetVariable(harness.services(), wide(u"Tag"), &kVendorA, nullptr, &size, nullptr), EFI_NOT_FOUND);
  CHAR16 name[4] = {};
  EFI_GUID guid{};
  EXPECT_EQ(PeiGetNextVariableName(harness.services(), &size, name, &guid), EFI_NOT_FOUND);
}

TEST(NvramPeiInitAllocation, WithoutPoolNothingIsInstalled) {
  loadCopies(copyBytes({}, image::kStateDataValid), std::nullopt);
  // The flash holds a valid copy, so the failure comes from the memory alone.
  test::CoreHarness harness(board::kPeiTempRamBase, 64 + 64);  // room for less than the context
  EXPECT_EQ(NvramPeiInit(nullptr, harness.services()), EFI_OUT_OF_RESOURCES);
  void *ppi = nullptr;
  EXPECT_EQ((*harness.services())->LocatePpi(harness.services(), &kVariable2Guid, 0, nullptr, &ppi), EFI_NOT_FOUND);
}

// A stand-in for the data store that answers item 2 as a test says.
struct DataStoreAnswer {
  EFI_STATUS status;
  std::optional<uint8_t> byte;  // written when given
};
// The fake is called through a plain function pointer without a context argument, so answer and
// key pass through globals.
DataStoreAnswer gDataStoreAnswer;
UINT32 gAskedKey;

EFI_STATUS EFIAPI FakeGetData(CONST EFI_PEI_SERVICES **, UINT32 Key, CONST EFI_GUID *Namespace, UINTN *Size,
                              VOID *Data) {
  constexpr EFI_GUID kPlatformNamespace = PLATFORM_DATA_NAMESPACE_GUID;
  gAskedKey = Key;
  EXPECT_EQ(std::memcmp(Namespace, &kPlatformNamespace, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(*Size, 1u);
  if (gDataStoreAnswer.byte) *static_cast<uint8_t *>(Data) = *gDataStoreAnswer.byte;
  return gDataStoreAnswer.status;
}

// The hook reaches GetData by its place in the structure, so the slot in front has to stay
// although it is null.
struct FakeDataStorePpi {
  void *SetData;
  decltype(&FakeGetData) GetData;
};
FakeDataStorePpi gFakeDataStore = {nullptr, FakeGetData};
EFI_GUID gDataStoreGuid = PEI_DATA_STORE_PPI_GUID;
// The terminate flag marks the end of the descriptor list; without it InstallPpi would read on
// past this one. The core keeps pointers to the descriptor, hence the static storage.
EFI_PEI_PPI_DESCRIPTOR gDataStoreDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                               &gDataStoreGuid, &gFakeDataStore};

TEST(NvramDecisionHooks, DefaultsRequestedFollowsDataStoreItemTwo) {
  {
    test::CoreHarness harness;
    EXPECT_FALSE(DefaultsRequestedHook(harness.services(), nullptr)) << "no data store";
  }
  const std::pair<DataStoreAnswer, bool> cases[] = {
      {{EFI_SUCCESS, 0x5A}, true},
      {{EFI_SUCCESS, 0x00}, true},
      {{EFI_SUCCESS, 0xA5}, false},
      // The data store's own "CMOS is good": it trusts CMOS, so the
      // settings saved with it are wanted too.
      {{EFI_SUCCESS, 0x55}, false},
      {{EFI_SUCCESS, std::nullopt}, false},
      {{EFI_NOT_FOUND, 0x5A}, false},
      {{EFI_BUFFER_TOO_SMALL, 0x5A}, false},
      {{static_cast<EFI_STATUS>(1), 0x5A}, true},  // a warning is no error
  };
  for (const auto &[answer, expected] : cases) {
    test::CoreHarness harness;
    ASSERT_EQ((*harness.services())->InstallPpi(harness.services(), &gDataStoreDescriptor), EFI_SUCCESS);
    gDataStoreAnswer = answer;
    EXPECT_EQ(DefaultsRequestedHook(harness.services(), nullptr), expected) << answer.status;
    EXPECT_EQ(gAskedKey, 2u);
  }
}

TEST(NvramDecisionHooks, RtcPowerLostReadsTheLpcBridge) {
  board::Board &board = board::Board::instance();
  for (bool failed : {false, true}) {
    board.pci().setRtcPowerFailed(failed);
    test::CoreHarness harness;
    // Drops the accesses made while the harness was set up, so entry 0 is the hook's first.
    board.bus().clearTrace();
    EXPECT_EQ(RtcPowerLostHook(harness.services(), nullptr), failed);
    // One configuration read of 0:1F.0 register 0xA4 through the ports.
    const auto &trace = board.bus().trace();
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[0].port, 0xCF8);
    // Bit 31 enables the access, device 31 shifted left by 11 gives 0xF800, function 0 adds
    // nothing and the register adds 0xA4. The data access follows as the second entry.
    EXPECT_EQ(trace[0].value, 0x8000F8A4u);
  }
  board.pci().setRtcPowerFailed(false);
}

TEST(NvramDecisionHooks, ListsStopAtTheFirstTrue) {
  // An empty list means no. The null arguments are fine here because Yes and No do not look at
  // them.
  EXPECT_FALSE(RunDecisionHooks(kNone, nullptr, nullptr));
  EXPECT_TRUE(RunDecisionHooks(kYes, nullptr, nullptr));
  EXPECT_FALSE(IsManufacturingMode(nullptr, nullptr));
}

// Filters see each call first; EFI_UNSUPPORTED passes it on.
UINT32 gFilterCalls;
EFI_STATUS EFIAPI CountingFilter(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *, CONST CHAR16 *, CONST EFI_GUID *, UINT32 *,
                                 UINTN *, VOID *) {
  gFilterCalls++;
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI LockingFilter(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *, CONST CHAR16 *Name, CONST EFI_GUID *, UINT32 *,
                                UINTN *, VOID *) {
  return std::u16string(reinterpret_cast<const char16_t *>(Name)) == u"OnlyN" ? EFI_ACCESS_DENIED : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI HidingFilter(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *, UINTN *, CHAR16 *, EFI_GUID *) {
  return EFI_NOT_FOUND;
}
// The counter comes first, so it also counts the calls that LockingFilter then refuses.
constexpr EFI_PEI_GET_VARIABLE2 kGetFilters[] = {CountingFilter, LockingFilter, nullptr};
constexpr EFI_PEI_GET_NEXT_VARIABLE_NAME2 kNextFilters[] = {HidingFilter, nullptr};

TEST_F(NvramPeiInitTest, FiltersAnswerBeforeTheStores) {
  NVRAM_PLATFORM_POLICY filtered = gNvramPlatformPolicy;
  filtered.GetVariableFilters = kGetFilters;
  filtered.NextVariableNameFilters = kNextFilters;
  // Reset before run(), because NvramPeiInit itself already reads "Setup" through the filters.
  gFilterCalls = 0;
  run(copyBytes({}, image::kStateDataValid), std::nullopt, &filtered);
  EXPECT_EQ(gFilterCalls, 1u) << "the Setup probe goes through the filters";
  UINTN size = 0;
  // The refusal comes from the filter, which does not touch the size; it is still 0 for the next
  // call, where "OnlyS" passes both filters and the stores answer.
  EXPECT_EQ(ppi_->GetVariable(ppi_, wide(u"OnlyN"), &kVendorA, nullptr, &size, nullptr), EFI_ACCESS_DENIED);
  EXPECT_EQ(ppi_->GetVariable(ppi_, wide(u"OnlyS"), &kVendorA, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  CHAR16 name[16] = {};
  EFI_GUID guid{};
  size = sizeof(name);
  EXPECT_EQ(ppi_->NextVariableName(ppi_, &size, name, &guid), EFI_NOT_FOUND);
}

// Each name is fed back as the place to go on from, starting with the empty one. The size is reset
// because a call overwrites it, and the limit of 100 steps keeps a looping enumeration from
// hanging the test.
std::vector<std::u16string> namesThrough(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *ppi) {
  std::vector<std::u16string> names;
  CHAR16 name[64] = {};
  EFI_GUID guid{};
  for (int step = 0; step < 100; step++) {
    UINTN size = sizeof(name);
    if (ppi->NextVariableName(ppi, &size, name, &guid) != EFI_SUCCESS) break;
    names.emplace_back(reinterpret_cast<const char16_t *>(name));
  }
  return names;
}

// The index's slots are found from the context by distance, so a copy of
// the HOB list elsewhere (as the move to permanent memory makes it) answers
// from its own slots: with the old ones cleared, the shadowed "Tag" of the
// default set would otherwise be listed.
TEST_F(NvramPeiInitTest, EnumerationFindsTheNameIndexAfterTheHobListMoves) {
  run(copyBytes({}, image::kStateDataValid), std::nullopt);
  const NVRAM_NAME_INDEX &index = context()->NameIndex;
  // The slots are sized from the records of all stores. A different count would mean that the
  // index was not built for these stores, and the test would prove nothing about it.
  ASSERT_EQ(index.SlotCount, NameIndexSlotsFor(CountIndexedRecords(context()->StoreCount, context()->Stores)));
  const std::vector<std::u16string> expected = {u"Tag", u"OnlyN", u"Setup", u"StdDefaults", u"MfgDefaults", u"OnlyS"};
  EXPECT_EQ(namesThrough(ppi_), expected);

  VOID *hobs = nullptr;
  ASSERT_EQ((*services())->GetHobList(services(), &hobs), EFI_SUCCESS);
  auto *phit = static_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(hobs);
  // EfiFreeMemoryBottom is the first free byte after the HOB list, so the difference covers the
  // list with the context in it.
  size_t used = static_cast<size_t>(phit->EfiFreeMemoryBottom - reinterpret_cast<UINTN>(phit));
  // Elements of 64 bits keep the copy 8-byte aligned as HOBs need; the extra one makes up for the
  // division rounding down.
  std::vector<uint64_t> moved(used / sizeof(uint64_t) + 1);
  std::memcpy(moved.data(), phit, used);
  // Signed, since the copy may lie below the original.
  INTN delta = reinterpret_cast<INTN>(moved.data()) - reinterpret_cast<INTN>(phit);
  // Must come after the copy, or the moved slots would be empty too. From here on, just the moved
  // index can tell that "Tag" was already listed.
  std::memset(index.Slots, 0, index.SlotCount * sizeof(UINT32));
  auto *moved_ppi = reinterpret_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI *>(reinterpret_cast<INTN>(ppi_) + delta);
  EXPECT_EQ(namesThrough(moved_ppi), expected);
}

}  // namespace
