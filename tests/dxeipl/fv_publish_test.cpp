// Volume publishing at its three points, for each attribute combination of a
// layout entry: when the volume is announced, from where, and what its
// firmware volume HOB looks like when DXE gets the list.
#include "dxeipl/fv_publish.h"

#include <gtest/gtest.h>

#include "dxeipl/volume_publish.h"
#include "image/guid.h"
#include "image/section.h"
#include "tests/dxeipl/fv_publish_fixture.h"

namespace {

using test::FvPublishFixture;
using test::VolumeHob;

constexpr EFI_GUID kFfs2 = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
constexpr EFI_GUID kDxeCoreFile = {0x7E000005u, 0, 0, {0, 0, 0, 0, 0, 0, 0, 5}};
constexpr uint32_t kPre = FLASH_LAYOUT_ATTR_PRE_MEMORY;
constexpr uint32_t kPost = FLASH_LAYOUT_ATTR_POST_MEMORY;
constexpr uint32_t kCopy = FLASH_LAYOUT_ATTR_COPY_TO_RAM;
constexpr uint32_t kDxe = FLASH_LAYOUT_ATTR_DXE;
constexpr uint32_t kNoRecovery = FLASH_LAYOUT_ATTR_NO_RECOVERY;

// In the order in which the test reaches them; kNever marks a volume that none of the three
// publishes.
enum class Point { kNever, kPreMemory, kPostMemory, kHandOff };

struct AttributeCase {
  const char *name;
  uint32_t attributes;
  // Zero leaves the boot mode as the fixture has it; another value is set only after the
  // pre-memory hook has run.
  EFI_BOOT_MODE boot_mode;
  Point published_at;
  bool from_copy;            // the volume announced is a copy in permanent memory
  uint16_t hob_at_hand_off;  // type of its HOB when DXE gets the list; 0 for none
};

// clang-format off
const AttributeCase kAttributeCases[] = {
    {"PreMemoryOnly",          kPre,                 0,                 Point::kPreMemory,  false, EFI_HOB_TYPE_UNUSED},
    {"PreMemoryForDxe",        kPre | kDxe,          0,                 Point::kPreMemory,  false, EFI_HOB_TYPE_FV},
    {"PostMemoryOnly",         kPost,                0,                 Point::kPostMemory, false, EFI_HOB_TYPE_UNUSED},
    {"PostMemoryForDxe",       kPost | kDxe,         0,                 Point::kPostMemory, false, EFI_HOB_TYPE_FV},
    // The copy's HOB carries the copy's address, which hiding does not look for.
    {"CopyToRam",              kCopy,                0,                 Point::kPostMemory, true,  EFI_HOB_TYPE_FV},
    {"CopyToRamForDxe",        kCopy | kDxe,         0,                 Point::kPostMemory, true,  EFI_HOB_TYPE_FV},
    {"CopyToRamOnS3Resume",    kCopy,                BOOT_ON_S3_RESUME, Point::kNever,      false, 0},
    {"PostMemoryBeatsTheCopy", kPost | kCopy,        0,                 Point::kPostMemory, false, EFI_HOB_TYPE_UNUSED},
    {"PostMemoryOnS3Resume",   kPost,                BOOT_ON_S3_RESUME, Point::kPostMemory, false, EFI_HOB_TYPE_UNUSED},
    {"DxeOnly",                kDxe,                 0,                 Point::kHandOff,    false, EFI_HOB_TYPE_FV},
    {"NoAttributes",           0,                    0,                 Point::kNever,      false, 0},
    // 0x001, 0x010, 0x040 and 0x200 are not consulted, nor is 0x080 alone.
    {"OnlyBitsNotConsulted",   0x251 | kNoRecovery,  0,                 Point::kNever,      false, 0},
};
// clang-format on

class VolumeAttributes : public FvPublishFixture, public testing::WithParamInterface<AttributeCase> {};

// Runs the three publishing points in boot order on a flash with one volume and counts the
// announcements after each. The HOB list is looked at only at the end, when hiding has been done.
TEST_P(VolumeAttributes, ArePublishedAtTheirPointAndHiddenFromDxeUnlessForDxe) {
  const AttributeCase &c = GetParam();
  loadFlash({entry(kVolumeA, c.attributes)}, {{kVolumeA, volume()}});
  std::vector<size_t> announced;

  EXPECT_EQ(FvPublishPreMemoryHook(nullptr, services()), EFI_SUCCESS);
  announced.push_back(announcements().size());
  // Permanent memory has to exist before the post-memory hook, because a volume marked for copying
  // is copied there.
  installMemory();
  if (c.boot_mode != 0) (*services())->SetBootMode(services(), c.boot_mode);
  EXPECT_EQ(FvPublishPostMemoryHook(nullptr, services()), EFI_SUCCESS);
  announced.push_back(announcements().size());
  EXPECT_EQ(PublishFlashVolumes(services()), EFI_SUCCESS);
  announced.push_back(announcements().size());

  // The counts are cumulative: a pre-memory volume gives 1, 1, 1, a post-memory one 0, 1, 1, one
  // published at the hand-off 0, 0, 1, and an unpublished one 0, 0, 0.
  const std::vector<size_t> expected_counts = {
      c.published_at == Point::kPreMemory ? 1u : 0u,
      c.published_at == Point::kPreMemory || c.published_at == Point::kPostMemory ? 1u : 0u,
      c.published_at == Point::kNever ? 0u : 1u,
  };
  EXPECT_EQ(announced, expected_counts) << "announced once, at its point, and not again";
  EXPECT_NE(bootMode(), BOOT_IN_RECOVERY_MODE);

  std::vector<VolumeHob> expected_hobs;
  if (c.published_at != Point::kNever) {
    // The address of a copy is not known beforehand, so it is taken from the announcement. If
    // there is none, at() throws and the test fails instead of reading past the end.
    uint64_t address = reinterpret_cast<uintptr_t>(announcements().at(0)->FvInfo);
    if (c.from_copy) {
      EXPECT_GE(address, board::kPermanentRamBase);
      EXPECT_LT(address, board::kPermanentRamBase + kMemorySize);
      // The original in flash stays readable, so the copy can be compared with it byte for byte.
      EXPECT_EQ(std::memcmp(reinterpret_cast<void *>(address), reinterpret_cast<void *>(kVolumeA), kVolumeSize), 0);
    } else {
      EXPECT_EQ(address, kVolumeA);
    }
    // Hiding changes the type of a HOB and leaves its address and length, so a hidden volume is
    // still found here, as EFI_HOB_TYPE_UNUSED.
    expected_hobs.push_back({c.hob_at_hand_off, address, kVolumeSize});
  }
  // For a volume that is never published the expected list is empty: no HOB may exist, not even a
  // hidden one.
  EXPECT_EQ(volumeHobs(), expected_hobs);
}

INSTANTIATE_TEST_SUITE_P(Combinations, VolumeAttributes, testing::ValuesIn(kAttributeCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FvPublishFixture, AnnouncementDescribesTheVolumeAndJoinsTheCoresLists) {
  loadFlash({entry(kVolumeA, FLASH_LAYOUT_ATTR_PRE_MEMORY, kVolumeSize + 0x1000)}, {{kVolumeA, volume()}});
  EXPECT_EQ(FvPublishPreMemoryHook(nullptr, services()), EFI_SUCCESS);
  ASSERT_EQ(announcements().size(), 1u);
  const EFI_PEI_FIRMWARE_VOLUME_INFO_PPI *info = announcements()[0];
  EXPECT_TRUE(image::sameGuid(info->FvFormat, kFfs2));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(info->FvInfo), kVolumeA);
  EXPECT_EQ(info->FvInfoSize, kVolumeSize + 0x1000) << "the entry's size, not the header's";
  EXPECT_EQ(info->ParentFvName, nullptr);
  EXPECT_EQ(info->ParentFileName, nullptr);
  ASSERT_EQ(core()->FvCount, 2u) << "the core dispatches it";
  EXPECT_EQ(reinterpret_cast<uintptr_t>(core()->Fv[1].FvHeader), kVolumeA);
  EXPECT_EQ(core()->VolumeCount, 2u);
}

TEST_F(FvPublishFixture, HandOffCopiesTheWholeTableIntoAHob) {
  std::vector<FLASH_LAYOUT_ENTRY> entries = {entry(kVolumeA, FLASH_LAYOUT_ATTR_DXE),
                                             {0xFFA70000, 0x70000, 0x1000, 0x5A5A5A5A, 0}};
  entries[0].Reserved = 0x12345678;
  image::Bytes table = image::encodeFlashLayout(entries);
  loadFlash(entries, {{kVolumeA, volume()}});
  installMemory();
  EXPECT_EQ(PublishFlashVolumes(services()), EFI_SUCCESS);
  uint16_t length = 0;
  const uint8_t *copy = layoutCopy(&length);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(length, sizeof(EFI_HOB_GUID_TYPE) + 3 * sizeof(FLASH_LAYOUT_ENTRY)) << "terminating entry included";
  EXPECT_EQ(image::Bytes(copy, copy + table.size()), table) << "offset and reserved fields carried along";
}

TEST_F(FvPublishFixture, HidingTakesOneHobOfTheFirstKindBeforeAnyOfTheSecond) {
  auto build = [&](uint16_t type, uint64_t base) {
    void *raw = nullptr;
    UINT16 length = type == EFI_HOB_TYPE_FV ? sizeof(EFI_HOB_FIRMWARE_VOLUME) : sizeof(EFI_HOB_FIRMWARE_VOLUME2);
    ASSERT_EQ((*services())->CreateHob(services(), type, length, &raw), EFI_SUCCESS);
    // Both kinds of firmware volume HOB begin with the same header, base address and length, so
    // one cast serves for filling in either.
    static_cast<EFI_HOB_FIRMWARE_VOLUME *>(raw)->BaseAddress = base;
    static_cast<EFI_HOB_FIRMWARE_VOLUME *>(raw)->Length = kVolumeSize;
  };
  // The HOB of the second kind comes first in the list. A search by list order alone would take it
  // first, whereas the expected result hides the third HOB.
  build(EFI_HOB_TYPE_FV2, kVolumeA);
  build(EFI_HOB_TYPE_FV, kVolumeB);
  build(EFI_HOB_TYPE_FV, kVolumeA);
  build(EFI_HOB_TYPE_FV, kVolumeA);
  FLASH_LAYOUT_ENTRY a = entry(kVolumeA, kPre);
  HideVolume(services(), &a);
  EXPECT_EQ(volumeHobs(), (std::vector<VolumeHob>{{EFI_HOB_TYPE_FV2, kVolumeA, kVolumeSize},
                                                  {EFI_HOB_TYPE_FV, kVolumeB, kVolumeSize},
                                                  {EFI_HOB_TYPE_UNUSED, kVolumeA, kVolumeSize},
                                                  {EFI_HOB_TYPE_FV, kVolumeA, kVolumeSize}}));
  // Each call hides one HOB: the first took the one at index 2, this one takes index 3, and the
  // next takes index 0, since no visible HOB of the first kind is left for the address.
  HideVolume(services(), &a);
  HideVolume(services(), &a);
  EXPECT_EQ(volumeHobs()[0].type, EFI_HOB_TYPE_UNUSED) << "the second kind once the first is gone";
  EXPECT_EQ(volumeHobs()[3].type, EFI_HOB_TYPE_UNUSED);
  EXPECT_EQ(volumeHobs()[1].type, EFI_HOB_TYPE_FV) << "another address is left alone";
}

// Failing volumes switch the boot to recovery mode once, unless their entry
// says not to; at the hand-off failures are ignored.
struct FailureCase {
  const char *name;
  std::vector<uint32_t> attributes;  // one failing volume each
  bool after_memory;                 // published by the post-memory hook
  int recovery_signals;
};

class FailingVolumes : public FvPublishFixture, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailingVolumes, SwitchToRecoveryOnce) {
  const FailureCase &c = GetParam();
  std::vector<FLASH_LAYOUT_ENTRY> entries;
  // Erased flash: no "_FVH" signature at any of these addresses.
  for (size_t i = 0; i < c.attributes.size(); ++i) entries.push_back(entry(kVolumeA + i * 0x10000, c.attributes[i]));
  loadFlash(entries);
  if (c.after_memory) installMemory();
  (c.after_memory ? FvPublishPostMemoryHook : FvPublishPreMemoryHook)(nullptr, services());
  EXPECT_EQ(PublishFlashVolumes(services()), EFI_SUCCESS);

  EXPECT_EQ(recoverySignals(), c.recovery_signals);
  EXPECT_EQ(bootMode(), c.recovery_signals ? BOOT_IN_RECOVERY_MODE : BOOT_WITH_FULL_CONFIGURATION);
  std::vector<test::ReportedCode> expected(c.recovery_signals, test::ReportedCode{EFI_PROGRESS_CODE, 0x03031004});
  EXPECT_EQ(recoveryCodes(), expected);
  EXPECT_TRUE(announcements().empty());
  EXPECT_TRUE(volumeHobs().empty());
}

// In OneOfTwoWithoutTheBit the first volume fails without consequence and the second one causes
// the switch. In AtTheHandOff the hook passes over both entries, which then fail in
// PublishFlashVolumes, where no signal is given.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailingVolumes,
    testing::Values(FailureCase{"TwoBeforeMemory", {kPre, kPre | kDxe}, false, 1},
                    FailureCase{"TwoAfterMemory", {kPost, kCopy}, true, 1},
                    FailureCase{"NoRecoveryBit", {kPre | kNoRecovery, kPre | kDxe | kNoRecovery}, false, 0},
                    FailureCase{"OneOfTwoWithoutTheBit", {kPost | kNoRecovery, kCopy}, true, 1},
                    FailureCase{"AtTheHandOff", {kDxe, kDxe | FLASH_LAYOUT_ATTR_NESTED_VOLUME}, true, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FvPublishFixture, ABootAlreadyInRecoveryIsLeftAsItIs) {
  loadFlash({entry(kVolumeA, kPre)});
  (*services())->SetBootMode(services(), BOOT_IN_RECOVERY_MODE);
  EXPECT_EQ(FvPublishPreMemoryHook(nullptr, services()), EFI_SUCCESS);
  EXPECT_EQ(recoverySignals(), 0);
  EXPECT_TRUE(recoveryCodes().empty());
}

// Volume checks for the test below: named functions, since a lambda cannot
// carry EFIAPI the same way for every compiler.
int gCheckCalls = 0;
// The counter rises before the comparison, so the first call after a reset to 0 accepts and every
// later one refuses.
BOOLEAN EFIAPI AcceptsOnce(CONST EFI_PEI_SERVICES **, CONST FLASH_LAYOUT_ENTRY *, UINT32) { return ++gCheckCalls == 1; }
BOOLEAN EFIAPI RefusesNoRecovery(CONST EFI_PEI_SERVICES **, CONST FLASH_LAYOUT_ENTRY *, UINT32 attributes) {
  return attributes != kNoRecovery;
}

TEST_F(FvPublishFixture, AVolumeCheckThatRefusesFailsTheVolume) {
  // A null pointer ends the list. The routines run in order, so the attributes reach
  // RefusesNoRecovery only if AcceptsOnce has accepted.
  static constexpr FV_CHECK_ROUTINE kChecks[] = {AcceptsOnce, RefusesNoRecovery, nullptr};
  FLASH_LAYOUT_ENTRY accepted = entry(kVolumeA, kPre);
  FLASH_LAYOUT_ENTRY refused = entry(kVolumeA, kNoRecovery);
  // The counter becomes 1 and kPre differs from kNoRecovery, so both routines accept.
  EXPECT_TRUE(RunVolumeChecks(kChecks, services(), &accepted));
  EXPECT_FALSE(RunVolumeChecks(kChecks, services(), &refused)) << "the first routine refuses its second call";
  // Puts the counter back, so that the test also holds when it is repeated in the same process.
  gCheckCalls = 0;
  // Starting at the second element leaves AcceptsOnce out, so the refusal can come only from the
  // attributes of the entry.
  EXPECT_FALSE(RunVolumeChecks(kChecks + 1, services(), &refused)) << "the attributes reach the routines";
  EXPECT_EQ(gVolumeCheckRoutines[0], nullptr) << "this board's list is empty";
}

// A platform's filter HOB limits announcements to volumes holding a DXE core;
// the HOBs of refused volumes are built all the same.
struct FilterCase {
  const char *name;
  std::optional<FV_ANNOUNCE_FILTER_HOB> filter;
  // The number of bytes copied from the filter: 9 include the flag, 8 end just before it.
  size_t data_size;      // of the filter HOB
  bool plain_announced;  // the volume without a DXE core
  int recovery_signals;
};

class AnnounceFilter : public FvPublishFixture, public testing::WithParamInterface<FilterCase> {};

TEST_P(AnnounceFilter, LetsOnlyVolumesWithADxeCoreThroughWhenSetAndArmed) {
  const FilterCase &c = GetParam();
  image::FfsFile dxe_core{.name = kDxeCoreFile, .type = EFI_FV_FILETYPE_DXE_CORE, .body = image::rawSection({1})};
  loadFlash({entry(kVolumeA, kPre), entry(kVolumeB, kPre)}, {{kVolumeA, volume()}, {kVolumeB, volume({dxe_core})}});
  if (c.filter) {
    const EFI_GUID guid = FV_ANNOUNCE_FILTER_HOB_GUID;
    void *data = BuildGuidHob(services(), &guid, c.data_size);
    ASSERT_NE(data, nullptr);
    std::memcpy(data, &*c.filter, c.data_size);
  }
  EXPECT_EQ(FvPublishPreMemoryHook(nullptr, services()), EFI_SUCCESS);

  std::vector<uint64_t> expected = {kVolumeB};
  if (c.plain_announced) expected.insert(expected.begin(), kVolumeA);
  EXPECT_EQ(announcedAddresses(), expected);
  EXPECT_EQ(volumeHobs(), (std::vector<VolumeHob>{{EFI_HOB_TYPE_FV, kVolumeA, kVolumeSize},
                                                  {EFI_HOB_TYPE_FV, kVolumeB, kVolumeSize}}));
  EXPECT_EQ(recoverySignals(), c.recovery_signals);
  FLASH_LAYOUT_ENTRY plain = entry(kVolumeA, kPre);
  EXPECT_EQ(AnnounceVolume(services(), &plain, nullptr, nullptr), c.plain_announced ? EFI_SUCCESS : EFI_VOLUME_FULL);
}

// Only a nonzero value with a zero flag limits the announcements. A set flag, a zero value or data
// too short to hold the flag lets both volumes through, just as having no filter HOB does.
INSTANTIATE_TEST_SUITE_P(Cases, AnnounceFilter,
                         testing::Values(FilterCase{"NoFilter", std::nullopt, 0, true, 0},
                                         FilterCase{"Armed", FV_ANNOUNCE_FILTER_HOB{1, 0}, 9, false, 1},
                                         FilterCase{"FlagSet", FV_ANNOUNCE_FILTER_HOB{1, 1}, 9, true, 0},
                                         FilterCase{"ValueZero", FV_ANNOUNCE_FILTER_HOB{0, 0}, 9, true, 0},
                                         FilterCase{"TooShortForItsFlag", FV_ANNOUNCE_FILTER_HOB{1, 0}, 8, true, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
