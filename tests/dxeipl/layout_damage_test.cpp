// Damaged layout tables and entries: a table that cannot be trusted counts as
// no layout; an entry whose volume cannot lie in the flash part fails like a
// volume without its signature. Never a read outside the flash or a hang.
#include <gtest/gtest.h>

#include "dxeipl/fv_publish.h"
#include "dxeipl/layout_reader.h"
#include "image/flash_layout_file.h"
#include "image/guid.h"
#include "tests/dxeipl/fv_publish_fixture.h"

namespace {

using image::Bytes;
using test::FvPublishFixture;

// The attributes choose the publishing point that picks an entry up: the tests reach the
// pre-memory hook with kPre, the post-memory hook with kCopy and PublishFlashVolumes with kNested.
constexpr uint32_t kPre = FLASH_LAYOUT_ATTR_PRE_MEMORY;
constexpr uint32_t kCopy = FLASH_LAYOUT_ATTR_COPY_TO_RAM;
constexpr uint32_t kDxe = FLASH_LAYOUT_ATTR_DXE;
constexpr uint32_t kNested = FLASH_LAYOUT_ATTR_DXE | FLASH_LAYOUT_ATTR_NESTED_VOLUME;

// The base stays 64 bits wide, so a case can name an address above 4 GiB and show that its upper
// half is not dropped.
FLASH_LAYOUT_ENTRY rawEntry(uint64_t base, uint32_t size, uint32_t attributes) {
  return {base, 0, size, 0, attributes};
}

// Entries whose volume cannot be where they say: each fails its point's
// publishing, and the hooks switch to recovery.
struct EntryCase {
  const char *name;
  FLASH_LAYOUT_ENTRY entry;
  // When false, the range itself is impossible, and the copy test also requires that no memory was
  // allocated for it.
  bool in_flash = false;  // only the volume header disagrees with the entry
};

// clang-format off
const EntryCase kEntryCases[] = {
    {"SizePastTheFlash",        rawEntry(0xFFFF0000, 0x20000, 0)},
    {"SizeWrapsTheAddress",     rawEntry(0xFFFFF000, 0xFFFFF000, 0)},
    {"BaseAboveFourGiB",        rawEntry(0x1FFA10000ull, 0x4000, 0)},
    {"BaseWrapsToTheFlash",     rawEntry(0xFFFFFFFFFFA10000ull, 0x4000, 0)},
    {"BaseBelowTheFlash",       rawEntry(0x00001000, 0x4000, 0)},
    {"SizeBelowAVolumeHeader",  rawEntry(0xFFA10000, 0x20, 0)},
    {"HeaderLongerThanTheEntry", rawEntry(0xFFA10000, 0x1000, 0), true},  // the volume there is 0x4000 bytes
};
// clang-format on

class DamagedEntries : public FvPublishFixture, public testing::WithParamInterface<EntryCase> {
 protected:
  // Only the entry is damaged: a volume still lies at kVolumeA, and the case's attributes, zero in
  // the table, are replaced so that the same ranges serve all three publishing points.
  void load(uint32_t attributes) {
    FLASH_LAYOUT_ENTRY damaged = GetParam().entry;
    damaged.Attributes = attributes;
    loadFlash({damaged}, {{kVolumeA, volume()}});
  }
};

TEST_P(DamagedEntries, FailBeforeMemoryAndSwitchToRecovery) {
  load(kPre);
  EXPECT_EQ(FvPublishPreMemoryHook(nullptr, services()), EFI_SUCCESS);
  EXPECT_EQ(bootMode(), BOOT_IN_RECOVERY_MODE);
  EXPECT_EQ(recoverySignals(), 1);
  EXPECT_TRUE(announcements().empty());
  EXPECT_TRUE(volumeHobs().empty());
}

TEST_P(DamagedEntries, AreNeitherCopiedNorPublishedAfterMemory) {
  load(kCopy);
  installMemory();
  uint64_t free_top = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(core()->HobList)->EfiFreeMemoryTop;
  EXPECT_EQ(FvPublishPostMemoryHook(nullptr, services()), EFI_SUCCESS);
  EXPECT_EQ(bootMode(), BOOT_IN_RECOVERY_MODE);
  if (!GetParam().in_flash) {
    EXPECT_EQ(core()->HobList->EfiFreeMemoryTop, free_top) << "no pages taken for a copy";
  }
  EXPECT_TRUE(announcements().empty());
}

// Unlike the two hooks, the hand-off skips a bad entry and still returns success without switching
// to recovery. The table around the entry is well formed, so its copy must exist all the same.
TEST_P(DamagedEntries, AreIgnoredAtTheHandOff) {
  load(kNested);
  installMemory();
  EXPECT_EQ(PublishFlashVolumes(services()), EFI_SUCCESS);
  EXPECT_NE(bootMode(), BOOT_IN_RECOVERY_MODE);
  EXPECT_TRUE(announcements().empty());
  EXPECT_TRUE(volumeHobs().empty());
  EXPECT_NE(layoutCopy(), nullptr) << "the table is still handed on";
}

// The case names become part of the test names, so googletest needs them unique and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedEntries, testing::ValuesIn(kEntryCases),
                         [](const auto &info) { return std::string(info.param.name); });

// No layout file, or a table that cannot be trusted: nothing is published at
// any point, the hooks succeed, no recovery switch, no layout copy.
struct TableCase {
  const char *name;
  // Called inside the test to build the file; nullopt stands for a flash without a layout file.
  std::function<std::optional<image::FfsFile>()> layout_file;
};

// Builds the subtype GUID followed by the encoded table, less its last cut bytes. With one entry
// the whole is 16 + 24 + 24 = 64 bytes: a cut of 24 removes the terminating entry and leaves 40, a
// cut of 4 leaves 20 bytes of the terminator. The cut must not exceed the table's length.
Bytes tableData(const std::vector<FLASH_LAYOUT_ENTRY> &entries, size_t cut) {
  const EFI_GUID subtype = FLASH_LAYOUT_FILE_GUID;
  Bytes data = image::guidBytes(subtype);
  Bytes table = image::encodeFlashLayout(entries);
  data.insert(data.end(), table.begin(), table.end() - static_cast<ptrdiff_t>(cut));
  return data;
}

// The entry is valid and marked for both the pre-memory and the hand-off point, so a table
// accepted by mistake would publish something and fail the test.
const std::vector<FLASH_LAYOUT_ENTRY> kGoodEntries = {rawEntry(0xFFA10000, 0x4000, kPre | kDxe)};

const TableCase kTableCases[] = {
    {"NoLayoutFile", [] { return std::nullopt; }},
    {"NoTerminatingEntry", [] { return test::layoutFile(tableData(kGoodEntries, 24)); }},
    {"TerminatorCutShort", [] { return test::layoutFile(tableData(kGoodEntries, 4)); }},
    {"NoRoomForTheSubtypeGuid",
     [] {
       // Eight bytes are fewer than the 16 of the GUID, so reading a subtype here would run past
       // the data.
       return test::layoutFile({1, 2, 3, 4, 5, 6, 7, 8});
     }},
    {"NoSubtypeSection",
     [] {
       // The data is complete and uncut; only the kind of section around it is wrong.
       image::FfsFile file = test::layoutFile({});
       file.body = image::rawSection(tableData(kGoodEntries, 0));
       return file;
     }},
    {"LayoutFileOfAnotherType",
     [] {
       // Here the contents are left as flashLayoutFile makes them and the file type alone is
       // changed.
       image::FfsFile file = image::flashLayoutFile(kGoodEntries);
       file.type = EFI_FV_FILETYPE_RAW;
       return file;
     }},
};

class UnusableLayouts : public FvPublishFixture, public testing::WithParamInterface<TableCase> {};

// Runs the three publishing points in boot order on one core, with memory installed between the
// hooks. The boot mode must stay at full configuration, which separates an unusable table from a
// usable table with a bad entry.
TEST_P(UnusableLayouts, PublishNothing) {
  loadFlash(GetParam().layout_file(), {{kVolumeA, volume()}});
  EXPECT_EQ(FvPublishPreMemoryHook(nullptr, services()), EFI_SUCCESS);
  installMemory();
  EXPECT_EQ(FvPublishPostMemoryHook(nullptr, services()), EFI_SUCCESS);
  EXPECT_EQ(PublishFlashVolumes(services()), EFI_SUCCESS);
  EXPECT_TRUE(announcements().empty());
  EXPECT_TRUE(volumeHobs().empty());
  EXPECT_EQ(bootMode(), BOOT_WITH_FULL_CONFIGURATION);
  EXPECT_EQ(layoutCopy(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusableLayouts, testing::ValuesIn(kTableCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ParseFlashLayout, FindsTheTerminatorAtAnyAlignmentWithinTheData) {
  Bytes data = tableData({rawEntry(0xFFA10000, 0x4000, kPre), rawEntry(0xFFA20000, 0x4000, kDxe)}, 0);
  // The shifts place the 88 bytes of data (16 for the GUID, three entries of 24) at different
  // alignments, so the parser may not rely on aligned 64-bit fields.
  for (size_t shift : {0, 1, 4}) {
    Bytes shifted(shift, 0xEE);
    shifted.insert(shifted.end(), data.begin(), data.end());
    FLASH_LAYOUT layout{};
    ASSERT_EQ(ParseFlashLayout(shifted.data() + shift, data.size(), 0xFFA00000, &layout), EFI_SUCCESS);
    EXPECT_EQ(layout.EntryCount, 2u);
    // The count leaves the terminator out but the size includes it: 3 * 24 = 72 bytes for two
    // entries.
    EXPECT_EQ(FlashLayoutTableSize(&layout), 72u);
    FLASH_LAYOUT_ENTRY second{};
    EXPECT_EQ(ReadLayoutEntry(&layout, 1, &second), EFI_SUCCESS);
    EXPECT_EQ(second.BaseAddress, 0xFFA20000u);
    EXPECT_EQ(second.Attributes, kDxe);
  }
  FLASH_LAYOUT layout{};
  EXPECT_EQ(ParseFlashLayout(data.data(), data.size() - 1, 0xFFA00000, &layout), EFI_VOLUME_CORRUPTED)
      << "the terminator must lie wholly inside";
  // The size given covers the GUID and the first entry only. The buffer does hold a terminator
  // further on, so this fails if the parser looks beyond the size it was told.
  EXPECT_EQ(ParseFlashLayout(data.data(), 16 + 24, 0xFFA00000, &layout), EFI_VOLUME_CORRUPTED);
}

TEST(LayoutEntryInFlash, AcceptsExactlyTheRangesInsideThePart) {
  constexpr uint64_t kBase = 0xFFA00000;
  struct Case {
    uint64_t base;
    uint32_t size;
    bool inside;
  };
  // The part runs from kBase to 4 GiB, and a range may end exactly there: 0xFFFFFFC0 + 64 is
  // accepted, one byte higher is not. 63 bytes at kBase lie inside but are too few for a volume
  // header. In the last case base + size wraps to 0 in 64 bits, so comparing the sum alone would
  // let it through.
  const Case cases[] = {
      {kBase, 0x600000, true},     {0xFFFFF000, 0x1000, true},  {kBase - 1, 0x1000, false},
      {0xFFFFF000, 0x1001, false}, {0x100000000ull, 64, false}, {0xFFFFFFC0, 64, true},
      {0xFFFFFFC1, 64, false},     {kBase, 63, false},          {~0ull - 0xFFF, 0x1000, false},
  };
  for (const Case &c : cases) {
    FLASH_LAYOUT_ENTRY entry = rawEntry(c.base, c.size, 0);
    EXPECT_EQ(LayoutEntryInFlash(&entry, kBase), c.inside) << std::hex << c.base << " + " << c.size;
  }
}

}  // namespace
