/*
 * Runs the core's firmware volume services against small volume images built in the test and
 * copied to one fixed address. The fixture enters that address as the core's volume 0, and a
 * helper repeats the next-file call and reduces each returned handle to a small number, so most
 * tests compare a list of numbers with the expected one. Tests that need a malformed volume header
 * place a good volume first and then patch its header in memory, so placing again would undo the
 * patch. The last test instead announces volumes through PPIs on a harness of its own and checks
 * how the core's two volume lists grow.
 */
#include "core/firmware_volume.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/ppi_database.h"
#include "image/ffs_file.h"
#include "image/volume.h"
#include "ppi/firmware_volume_info.h"
#include "tests/support/core_harness.h"

namespace {

using image::Bytes;
using image::FfsFile;
using test::CoreHarness;

constexpr uint32_t kVolumeAddress = 0x54000000;

// The number sits in the low byte of Data1, so masking with 0xFF gives it back: nameOf(3) has
// Data1 0x7D000003 and reads as 3.
EFI_GUID nameOf(uint8_t n) { return EFI_GUID{0x7D000000u + n, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}; }

// The defaults describe an intact PEIM. Its 24-byte header and 8-byte body make 32 bytes, a
// multiple of the 8-byte file alignment, so the next file follows without padding.
FfsFile file(uint8_t n, uint8_t type = EFI_FV_FILETYPE_PEIM, uint8_t state = image::kStateDataValid,
             image::FileDamage damage = image::FileDamage::kNone, size_t body = 8) {
  FfsFile f;
  f.name = nameOf(n);
  f.type = type;
  f.state = state;
  f.damage = damage;
  f.body = Bytes(body, static_cast<uint8_t>(n));
  return f;
}

class FirmwareVolume : public testing::Test {
 protected:
  // Builds the volume at kVolumeAddress and makes it the boot volume.
  EFI_PEI_FV_HANDLE place(const image::Volume &volume) {
    Bytes bytes = image::buildVolume(volume);
    // Tests may place several volumes in turn at this address. Filling the range and 0x1000 bytes
    // beyond it with the erased value keeps remains of an earlier volume from being read as files
    // by a walk that runs past the end.
    std::memset(reinterpret_cast<void *>(uintptr_t{kVolumeAddress}), 0xFF, bytes.size() + 0x1000);
    std::memcpy(reinterpret_cast<void *>(uintptr_t{kVolumeAddress}), bytes.data(), bytes.size());
    auto handle = reinterpret_cast<EFI_PEI_FV_HANDLE>(uintptr_t{kVolumeAddress});
    // PeiFfsGetFileInfo accepts a file only if its volume is in this table, so the count must be
    // set along with the entry.
    harness_.core()->Fv[0].FvHeader = handle;
    harness_.core()->FvCount = 1;
    return handle;
  }
  EFI_PEI_FV_HANDLE place(std::vector<FfsFile> files, bool erase_polarity = true) {
    image::Volume volume;
    volume.erase_polarity = erase_polarity;
    volume.files = std::move(files);
    return place(volume);
  }

  // Names (the low byte) of the files FfsFindNextFile returns, in order.
  std::vector<int> walk(EFI_PEI_FV_HANDLE volume, uint8_t type = EFI_FV_FILETYPE_ALL) {
    std::vector<int> names;
    // A null handle asks for the first file; afterwards each call takes the previous file's handle
    // and replaces it with the next one.
    EFI_PEI_FILE_HANDLE handle = nullptr;
    // The limit of 100 names turns a walk that never advances into a failed comparison instead of
    // a hang.
    while (names.size() < 100 && PeiFfsFindNextFile(harness_.services(), type, volume, &handle) == EFI_SUCCESS) {
      // A file handle is the address of the file's header, which begins with the name GUID.
      names.push_back(static_cast<const EFI_GUID *>(handle)->Data1 & 0xFF);
    }
    return names;
  }

  CoreHarness harness_;
};

// In the expected lists, {1, 2} means that file 1 was returned, {2} that it was skipped, and {}
// that it ended the walk and hid the valid file behind it.
struct StateCase {
  const char *name;
  uint8_t state;  // logical state, stored inverted under polarity 1
  bool erase_polarity;
  std::vector<int> seen;  // files 1 (the case) and 2 (a valid file after it)
};

// FirmwareVolume already derives from testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class FileStates : public FirmwareVolume, public testing::WithParamInterface<StateCase> {};

TEST_P(FileStates, DecideWhetherAFileIsReturnedSkippedOrEndsTheWalk) {
  const StateCase &c = GetParam();
  // The deleted and header-invalid files have an empty body, so a skip of
  // 24 bytes and a skip of the whole file land on the same next file.
  EFI_PEI_FV_HANDLE volume =
      place({file(1, EFI_FV_FILETYPE_PEIM, c.state, image::FileDamage::kNone, 0), file(2)}, c.erase_polarity);
  EXPECT_EQ(walk(volume), c.seen);
}

// The last three cases never reached a valid data state, and the walk stops at them rather than
// stepping over. The name function puts the case name into the test name, so names must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FileStates,
                         testing::Values(StateCase{"DataValidPolarity1", image::kStateDataValid, true, {1, 2}},
                                         StateCase{"DataValidPolarity0", image::kStateDataValid, false, {1, 2}},
                                         StateCase{"MarkedForUpdate", image::kStateMarkedForUpdate, true, {1, 2}},
                                         StateCase{"Deleted", image::kStateDeleted, true, {2}},
                                         StateCase{"HeaderInvalid", image::kStateHeaderInvalid, true, {2}},
                                         StateCase{"HeaderValidOnly", image::kStateHeaderValid, true, {}},
                                         StateCase{"UnderConstruction", image::kStateHeaderConstruction, true, {}},
                                         StateCase{"NoBitSet", 0x00, true, {}}),
                         [](const testing::TestParamInfo<StateCase> &info) { return std::string(info.param.name); });

TEST_F(FirmwareVolume, HeaderInvalidFileIsSkippedByItsHeaderOnlyAndDeletedFileByItsSize) {
  // File 1's body is a whole valid file 3: a walk that steps 24 bytes lands
  // on it, one that steps the rounded size lands on file 2.
  struct {
    uint8_t state;
    std::vector<int> seen;
  } cases[] = {{image::kStateHeaderInvalid, {3, 2}}, {image::kStateDeleted, {2}}, {image::kStateDataValid, {1, 2}}};
  for (const auto &c : cases) {
    FfsFile outer = file(1, EFI_FV_FILETYPE_PEIM, c.state);
    // File 3 takes 24 + 8 = 32 bytes, so file 1 takes 56. Stepping 24 bytes reaches file 3, and
    // its 32 bytes then lead to file 2 at 56, giving {3, 2}. Stepping 56 at once gives {2}.
    outer.body = image::encodeFile(file(3), true);
    EXPECT_EQ(walk(place({outer, file(2)})), c.seen) << "state " << int{c.state};
  }
}

TEST_F(FirmwareVolume, ErasedByteReadsAsStateZeroAndStoredF8IsValidUnderPolarityOne) {
  EFI_PEI_FV_HANDLE volume = place({file(1)});
  EFI_PEI_FILE_HANDLE handle = nullptr;
  ASSERT_EQ(PeiFfsFindNextFile(harness_.services(), 0, volume, &handle), EFI_SUCCESS);
  // The logical state has the header-construction, header-valid and data-valid bits set, 0x01 +
  // 0x02 + 0x04 = 0x07, and polarity 1 stores its complement, 0xF8. An erased 0xFF likewise reads
  // as 0, no state at all.
  EXPECT_EQ(static_cast<const EFI_FFS_FILE_HEADER *>(handle)->State, 0xF8);
  // After the only file the volume is erased (0xFF): the walk ends there.
  EXPECT_EQ(PeiFfsFindNextFile(harness_.services(), 0, volume, &handle), EFI_NOT_FOUND);
}

TEST_F(FirmwareVolume, SearchTypesSelectFiles) {
  EFI_PEI_FV_HANDLE volume = place({file(1, EFI_FV_FILETYPE_PEIM), file(2, EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER),
                                    file(3, EFI_FV_FILETYPE_FREEFORM), file(4, EFI_FV_FILETYPE_PEIM)});
  EXPECT_EQ(walk(volume, EFI_FV_FILETYPE_ALL), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(walk(volume, EFI_FV_FILETYPE_PEIM), (std::vector<int>{1, 4}));
  // This search type is a group, not a type stored in files: it matches plain PEIMs and combined
  // PEIM/driver files, whereas EFI_FV_FILETYPE_PEIM above matches its own type alone.
  EXPECT_EQ(walk(volume, PEI_SEARCH_TYPE_PEIM), (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(walk(volume, EFI_FV_FILETYPE_FREEFORM), (std::vector<int>{3}));
}

struct DamageCase {
  const char *name;
  image::FileDamage damage;
  std::vector<int> seen;
};

class DamagedFiles : public FirmwareVolume, public testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedFiles, EndTheWalkWithoutReadingPastThem) {
  EFI_PEI_FV_HANDLE volume =
      place({file(1), file(2, EFI_FV_FILETYPE_PEIM, image::kStateDataValid, GetParam().damage), file(3)});
  EXPECT_EQ(walk(volume), GetParam().seen);
  EFI_PEI_FILE_HANDLE handle = nullptr;
  EFI_GUID third = nameOf(3);
  // Lookup by name has to agree with the walk: file 3 can be found exactly when the expected list
  // has all three files, and is hidden when file 2 ends the walk.
  EXPECT_EQ(PeiFfsFindFileByName(&third, volume, &handle), GetParam().seen.size() == 3 ? EFI_SUCCESS : EFI_NOT_FOUND);
}

// A bad header checksum leaves the size in that header unreliable, and a zero size gives no
// distance to step, so neither leads to file 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFiles,
    testing::Values(DamageCase{"BadHeaderChecksumHidesLaterFiles", image::FileDamage::kBadHeaderChecksum, {1}},
                    DamageCase{"ZeroSizeEndsTheWalk", image::FileDamage::kZeroSize, {1}},
                    // The data checksum is not the core's business.
                    DamageCase{"BadDataChecksumIsIgnored", image::FileDamage::kBadDataChecksum, {1, 2, 3}}),
    [](const testing::TestParamInfo<DamageCase> &info) { return std::string(info.param.name); });

TEST_F(FirmwareVolume, FileRunningPastTheVolumeIsNotReturned) {
  EFI_PEI_FV_HANDLE volume =
      place({file(1), file(2, EFI_FV_FILETYPE_PEIM, image::kStateDataValid, image::FileDamage::kSizePastVolume)});
  EXPECT_EQ(walk(volume), (std::vector<int>{1}));
}

// Found by fuzzing: a HeaderLength of 0 made the volume's own header the
// first "file", handed out at the volume's base.
TEST_F(FirmwareVolume, AHeaderLengthInsideTheFixedHeaderLeavesNoFiles) {
  EFI_PEI_FV_HANDLE volume = place({file(1), file(2)});
  auto *header = static_cast<EFI_FIRMWARE_VOLUME_HEADER *>(volume);
  // 0x30 is the offset of the HeaderLength field itself, so a first file there would still overlap
  // the fixed header.
  for (uint16_t length : {uint16_t{0}, uint16_t{0x30}}) {
    header->HeaderLength = length;
    EXPECT_EQ(walk(volume), std::vector<int>{}) << "HeaderLength " << length;
  }
}

TEST_F(FirmwareVolume, TruncatedVolumesHoldNoFilesBeyondTheirLength) {
  EFI_PEI_FV_HANDLE volume = place({file(1), file(2)});
  auto *header = static_cast<EFI_FIRMWARE_VOLUME_HEADER *>(volume);
  uint64_t second = 0;
  {
    EFI_PEI_FILE_HANDLE handle = nullptr;
    EXPECT_EQ(PeiFfsFindNextFile(harness_.services(), 0, volume, &handle), EFI_SUCCESS);
    EXPECT_EQ(PeiFfsFindNextFile(harness_.services(), 0, volume, &handle), EFI_SUCCESS);
    // Keeps the second file's offset from the volume's base, from which the truncated length below
    // is computed.
    second = reinterpret_cast<uintptr_t>(handle) - kVolumeAddress;
  }
  header->FvLength = second + 24 + 4;  // the second file's header fits, its body not
  EXPECT_EQ(walk(volume), (std::vector<int>{1}));
  // The first three lengths do not cover the fixed header; the last covers the header exactly and
  // leaves no room for a file.
  for (uint64_t length : std::vector<uint64_t>{0, 8, 24, header->HeaderLength}) {
    header->FvLength = length;
    EXPECT_EQ(walk(volume), std::vector<int>{}) << "FvLength " << length;
  }
  // A length reaching past 4 GiB is cut there, not wrapped.
  header->FvLength = ~0ull;
  // Added to the base in 64 bits, this length would wrap to just below the volume and hide both
  // files. With the end cut at 4 GiB, the walk stops at the erased bytes that place() left after
  // file 2. The header checksum is stale after these edits, so the result also relies on the walk
  // not checking it.
  EXPECT_EQ(walk(volume), (std::vector<int>{1, 2}));
}

TEST_F(FirmwareVolume, FirstFileFollowsTheExtendedHeader) {
  image::Volume named;
  named.name = nameOf(0x55);
  named.files = {file(1), file(2)};
  EFI_PEI_FV_HANDLE volume = place(named);
  EXPECT_EQ(walk(volume), (std::vector<int>{1, 2}));
  EFI_FV_INFO info{};
  // A different name is preset so that the comparison below proves the service wrote the one from
  // the extended header.
  info.FvName = nameOf(0x99);
  ASSERT_EQ(PeiFfsGetVolumeInfo(volume, &info), EFI_SUCCESS);
  EXPECT_EQ(info.FvName.Data1, nameOf(0x55).Data1);
  EXPECT_EQ(info.FvStart, volume);
  EXPECT_EQ(PeiFfsGetVolumeInfo(volume, nullptr), EFI_INVALID_PARAMETER);
}

// A volume inside an FV image section is only 4-byte aligned, and its
// extended header may claim a place past the volume's end. The info service
// reads neither the header through a typed pointer nor a name outside the
// volume: that name is left as the caller gave it, as the walk would not
// believe it either.
TEST_F(FirmwareVolume, VolumeInfoReadsTheNameOnlyInsideTheVolume) {
  image::Volume named;
  named.name = nameOf(0x55);
  named.files = {file(1)};
  Bytes bytes = image::buildVolume(named);
  // The extra 4 bytes break the 8-byte alignment that the header's 64-bit FvLength wants, which is
  // why the test copies fields with memcpy instead of using a typed pointer.
  auto *base = reinterpret_cast<uint8_t *>(uintptr_t{kVolumeAddress + 4});
  std::memcpy(base, bytes.data(), bytes.size());
  auto volume = reinterpret_cast<EFI_PEI_FV_HANDLE>(base);
  uint16_t ext_offset = 0;
  std::memcpy(&ext_offset, base + offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset), sizeof(ext_offset));
  struct Case {
    uint64_t length;
    uint32_t name;
  };
  // The whole extended header must fit, and the limit is inclusive: a length ending exactly at its
  // last byte yields 0x55. One byte less keeps the caller's 0x99, although the 16-byte GUID at its
  // start would still fit.
  for (Case c : {Case{bytes.size(), 0x55}, Case{ext_offset + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER), 0x55},
                 Case{ext_offset + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) - 1, 0x99}, Case{ext_offset, 0x99}}) {
    SCOPED_TRACE(c.length);
    std::memcpy(base + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength), &c.length, sizeof(c.length));
    EFI_FV_INFO info{};
    info.FvName = nameOf(0x99);
    // A name that cannot be read is not an error: the call succeeds and still reports the size the
    // header claims.
    ASSERT_EQ(PeiFfsGetVolumeInfo(volume, &info), EFI_SUCCESS);
    EXPECT_EQ(info.FvName.Data1, nameOf(c.name).Data1);
    EXPECT_EQ(info.FvSize, c.length);
  }
}

TEST_F(FirmwareVolume, FindFileByNameSearchesFromTheStartAndClearsTheHandleWhenMissing) {
  EFI_PEI_FV_HANDLE volume = place({file(1), file(2)});
  EFI_GUID first = nameOf(1);
  EFI_GUID missing = nameOf(9);
  // The handle starts out non-null to show that it is output only here; a search resuming from it,
  // as PeiFfsFindNextFile does, would not begin at file 1.
  EFI_PEI_FILE_HANDLE handle = reinterpret_cast<EFI_PEI_FILE_HANDLE>(uintptr_t{kVolumeAddress + 0x200});
  ASSERT_EQ(PeiFfsFindFileByName(&first, volume, &handle), EFI_SUCCESS);
  EXPECT_EQ(static_cast<const EFI_GUID *>(handle)->Data1, first.Data1);
  EXPECT_EQ(PeiFfsFindFileByName(&missing, volume, &handle), EFI_NOT_FOUND);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(PeiFfsFindFileByName(nullptr, volume, &handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PeiFfsFindFileByName(&first, nullptr, &handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PeiFfsFindFileByName(&first, volume, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(FirmwareVolume, GetFileInfoNeedsAValidFileInADispatchedVolume) {
  EFI_PEI_FV_HANDLE volume = place({file(1, EFI_FV_FILETYPE_PEIM, image::kStateDataValid, image::FileDamage::kNone, 40),
                                    file(2, EFI_FV_FILETYPE_PEIM, image::kStateDeleted)});
  EFI_PEI_FILE_HANDLE handle = nullptr;
  ASSERT_EQ(PeiFfsFindNextFile(harness_.services(), 0, volume, &handle), EFI_SUCCESS);
  EFI_FV_FILE_INFO info{};
  ASSERT_EQ(PeiFfsGetFileInfo(handle, &info), EFI_SUCCESS);
  EXPECT_EQ(info.FileName.Data1, nameOf(1).Data1);
  EXPECT_EQ(info.FileType, EFI_FV_FILETYPE_PEIM);
  // The buffer starts after the 24-byte file header, and its size counts the 40 body bytes without
  // that header.
  EXPECT_EQ(info.Buffer, static_cast<uint8_t *>(handle) + 24);
  EXPECT_EQ(info.BufferSize, 40u);

  EXPECT_EQ(PeiFfsGetFileInfo(volume, &info), EFI_INVALID_PARAMETER) << "the volume's base is no file";
  EXPECT_EQ(PeiFfsGetFileInfo(handle, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PeiFfsGetFileInfo(nullptr, &info), EFI_INVALID_PARAMETER);
  // The deleted file right after the first one.
  auto *deleted = static_cast<uint8_t *>(handle) + ((24 + 40 + 7) & ~7);
  EXPECT_EQ(PeiFfsGetFileInfo(deleted, &info), EFI_INVALID_PARAMETER);
  // Known only from the volume list, not the dispatch table.
  harness_.core()->FvCount = 0;
  EXPECT_EQ(PeiFfsGetFileInfo(handle, &info), EFI_INVALID_PARAMETER);
}

TEST_F(FirmwareVolume, VolumeNotificationsAddFfs2VolumesOnceAndOthersEveryTime) {
  // This harness, set up as at the core's first entry, already has the boot volume in its list;
  // the fixture's own harness_ is not used in this test.
  CoreHarness harness(CoreHarness::Setup::kFirstEntry);
  PEI_CORE_PRIVATE *core = harness.core();
  ASSERT_EQ(core->FvCount, 1u);
  EFI_GUID ffs2 = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
  EFI_GUID other = EFI_FIRMWARE_FILE_SYSTEM3_GUID;
  EFI_GUID ppi_guid = EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID;
  std::vector<EFI_PEI_FIRMWARE_VOLUME_INFO_PPI> infos = {
      {ffs2, reinterpret_cast<void *>(uintptr_t{0x54100000}), 0, nullptr, nullptr},
      {ffs2, reinterpret_cast<void *>(uintptr_t{0x54100000}), 0, nullptr, nullptr},
      {other, reinterpret_cast<void *>(uintptr_t{0x54200000}), 0, nullptr, nullptr},
      {other, reinterpret_cast<void *>(uintptr_t{0x54200000}), 0, nullptr, nullptr}};
  std::vector<EFI_PEI_PPI_DESCRIPTOR> descriptors;
  for (auto &info : infos) {
    // The descriptors point into infos, which is complete by now, and are installed only after
    // their own vector has stopped growing, since growth would move elements the core may still
    // refer to.
    descriptors.push_back({EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &ppi_guid, &info});
  }
  for (auto &descriptor : descriptors) ASSERT_EQ(PeiInstallPpi(harness.services(), &descriptor), EFI_SUCCESS);
  // The count covers the boot volume and the FFS2 volume; volumes of the other format enter only
  // the longer list checked next.
  EXPECT_EQ(core->FvCount, 2u);
  EXPECT_EQ(core->VolumeCount, 4u) << "the boot volume, the FFS2 volume once, the other twice";

  // The lists hold eight; further volumes are ignored, never written past the end.
  std::vector<EFI_PEI_FIRMWARE_VOLUME_INFO_PPI> more;
  for (uint32_t i = 0; i < 10; i++) {
    more.push_back({ffs2, reinterpret_cast<void *>(uintptr_t{0x55000000 + i * 0x1000}), 0, nullptr, nullptr});
  }
  // A separate vector leaves the descriptors installed above where they are; appending to the
  // first one could move them.
  std::vector<EFI_PEI_PPI_DESCRIPTOR> more_descriptors;
  for (auto &info : more) {
    more_descriptors.push_back({EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &ppi_guid, &info});
  }
  for (auto &descriptor : more_descriptors) EXPECT_EQ(PeiInstallPpi(harness.services(), &descriptor), EFI_SUCCESS);
  // Ten more volumes would bring the lists to 12 and 14 entries, yet both stop at the limit while
  // each install still succeeds.
  EXPECT_EQ(core->FvCount, PEI_CORE_MAX_FV);
  EXPECT_EQ(core->VolumeCount, PEI_CORE_MAX_FV);
  EFI_PEI_FV_HANDLE handle = nullptr;
  EXPECT_EQ(PeiFfsFindNextVolume(harness.services(), PEI_CORE_MAX_FV, &handle), EFI_NOT_FOUND);
  // Index 0 is the boot volume, so index 1 is the first volume announced here.
  EXPECT_EQ(PeiFfsFindNextVolume(harness.services(), 1, &handle), EFI_SUCCESS);
  EXPECT_EQ(handle, infos[0].FvInfo);
}

}  // namespace
