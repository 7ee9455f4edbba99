// Volumes inside a layout volume's FV image file, stored as they are or
// compressed: published at the hand-off with their parents' names, or, when
// damaged, refused with a status and nothing published.
#include "dxeipl/nested_volume.h"

#include <gtest/gtest.h>

#include "dxeipl/fv_publish.h"
#include "image/byte_order.h"
#include "image/compress/lzma_encoder.h"
#include "image/guid.h"
#include "image/section.h"
#include "image/volume_image.h"
#include "tests/dxeipl/fv_publish_fixture.h"

namespace {

using image::Bytes;
using image::VolumeCompression;
using test::FvPublishFixture;
using test::VolumeHob;

// The GUIDs differ from each other in the first field and in the last byte, so a mix-up of outer
// name, inner name and file name cannot pass a sameGuid check.
constexpr EFI_GUID kOuterName = {0x7E000100u, 0, 0, {0, 0, 0, 0, 0, 0, 1, 0}};
constexpr EFI_GUID kInnerName = {0x7E000101u, 0, 0, {0, 0, 0, 0, 0, 0, 1, 1}};
constexpr EFI_GUID kImageFile = {0x7E000102u, 0, 0, {0, 0, 0, 0, 0, 0, 1, 2}};
constexpr EFI_GUID kDeeperFile = {0x7E000103u, 0, 0, {0, 0, 0, 0, 0, 0, 1, 3}};
constexpr EFI_GUID kDxeCoreFile = {0x7E000105u, 0, 0, {0, 0, 0, 0, 0, 0, 1, 5}};
constexpr uint32_t kInnerSize = 0x1000;
constexpr uint32_t kNested = FLASH_LAYOUT_ATTR_DXE | FLASH_LAYOUT_ATTR_NESTED_VOLUME;

image::FfsFile dxeCoreFile() {
  return {.name = kDxeCoreFile, .type = EFI_FV_FILETYPE_DXE_CORE, .body = image::rawSection({0xC0, 0xDE})};
}

// By default the volume holds one DXE core file, which gives a search in the published inner
// volume something to find. With std::nullopt as the name it has no extended header. A caller that
// nests a further volume inside has to pass a larger size, since kInnerSize is also the size of
// the volume to be nested.
Bytes innerVolume(std::optional<EFI_GUID> name = kInnerName, std::vector<image::FfsFile> files = {dxeCoreFile()},
                  uint32_t size = kInnerSize) {
  image::Volume volume;
  volume.name = name;
  volume.length = size;
  volume.files = std::move(files);
  return image::buildVolume(volume);
}

class NestedVolume : public FvPublishFixture {
 protected:
  // The outer volume at kVolumeA with one FV image file, published at the
  // hand-off with memory and the decompress PPI in place.
  void publish(image::FfsFile image_file, uint32_t attributes = kNested, std::optional<EFI_GUID> outer = kOuterName) {
    loadFlash({entry(kVolumeA, attributes)}, {{kVolumeA, volume({std::move(image_file)}, outer)}});
    installMemory();
    // This hook runs although memory is already there, so that an outer volume marked
    // FLASH_LAYOUT_ATTR_PRE_MEMORY takes its early path. PublishFlashVolumes then goes over the
    // same layout, and the tests' count of two announcements holds only if the outer volume is not
    // announced again.
    EXPECT_EQ(FvPublishPreMemoryHook(nullptr, services()), EFI_SUCCESS);
    EXPECT_EQ(PublishFlashVolumes(services()), EFI_SUCCESS);
  }

  // The status of PublishNestedVolume itself on a outer volume given as bytes.
  EFI_STATUS publishBytes(const Bytes &outer) {
    // The outer volume goes in as raw bytes through the third argument, not through the fixture's
    // volume builder, so the damage reaches flash unchanged. PublishNestedVolume is called
    // directly because PublishFlashVolumes does not pass its failures on; the outer volume itself
    // is therefore not published here.
    loadFlash({entry(kVolumeA, kNested)}, {}, {{kVolumeA, outer}});
    installMemory();
    FLASH_LAYOUT_ENTRY outer_entry = entry(kVolumeA, kNested);
    return PublishNestedVolume(services(), &outer_entry);
  }
};

struct NestedCase {
  const char *name;
  VolumeCompression compression;
  uint32_t attributes;
  bool names;  // the inner and outer volumes have extended headers
};

class NestedVolumes : public NestedVolume, public testing::WithParamInterface<NestedCase> {};

TEST_P(NestedVolumes, GetASecondKindHobAndAnAnnouncementNamingTheirParents) {
  const NestedCase &c = GetParam();
  std::optional<EFI_GUID> inner_name, outer_name;
  // The comma operator puts both assignments under the one condition. Without names both optionals
  // stay empty and neither volume gets an extended header.
  if (c.names) inner_name = kInnerName, outer_name = kOuterName;
  publish(image::volumeImageFile(kImageFile, innerVolume(inner_name), c.compression), c.attributes, outer_name);

  auto announced = announcements();
  ASSERT_EQ(announced.size(), 2u) << "the outer volume once, then the inner one";
  EXPECT_EQ(reinterpret_cast<uintptr_t>(announced[0]->FvInfo), kVolumeA);
  const EFI_PEI_FIRMWARE_VOLUME_INFO_PPI *inner = announced[1];
  auto inner_address = reinterpret_cast<uintptr_t>(inner->FvInfo);
  if (c.compression == VolumeCompression::kNone) {
    // The bound is strict because the outer volume's own header and the file's headers lie before
    // the inner volume.
    EXPECT_GT(inner_address, kVolumeA);
    EXPECT_LT(inner_address, kVolumeA + kVolumeSize) << "in place, inside its file";
  } else {
    EXPECT_GE(inner_address, board::kPermanentRamBase) << "in the decompressed pages";
  }
  // A volume header has 64-bit fields, so an inner volume used in place must already lie on an
  // 8-byte boundary in flash; there is no copy that could align it.
  EXPECT_EQ(inner_address % 8, 0u);
  EXPECT_EQ(inner->FvInfoSize, kInnerSize);
  // ParentFileName is typed as a GUID pointer, but Name is the first field of an FFS file header.
  // Casting back and reading Type shows that the pointer leads to the file header itself and not
  // to a separate copy of the GUID.
  auto *file = reinterpret_cast<const EFI_FFS_FILE_HEADER *>(inner->ParentFileName);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(image::sameGuid(file->Name, kImageFile));
  EXPECT_EQ(file->Type, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE);
  if (c.names) {
    ASSERT_NE(inner->ParentFvName, nullptr);
    EXPECT_TRUE(image::sameGuid(*inner->ParentFvName, kOuterName));
  } else {
    EXPECT_EQ(inner->ParentFvName, nullptr);
  }

  // The whole HOB list is compared, so one HOB too many fails just as a missing one does.
  EXPECT_EQ(volumeHobs(), (std::vector<VolumeHob>{{EFI_HOB_TYPE_FV, kVolumeA, kVolumeSize},
                                                  {EFI_HOB_TYPE_FV2, inner_address, kInnerSize}}))
      << "no first-kind HOB for the inner volume";
  const EFI_HOB_FIRMWARE_VOLUME2 *hob = nestedVolumeHob();
  // FvName is the inner volume's own name, whereas ParentFvName above is the outer volume's. The
  // HOB holds the GUID by value, so a nameless volume shows as an all-zero GUID here and as a null
  // pointer in the announcement.
  EXPECT_TRUE(image::sameGuid(hob->FvName, c.names ? kInnerName : EFI_GUID{}));
  EXPECT_TRUE(image::sameGuid(hob->FileName, kImageFile));

  // The core knows it now, so the DXE IPL's search finds its DXE core.
  ASSERT_EQ(core()->VolumeCount, 3u);
  // The count of three is one volume known beforehand, the outer and the inner one; the damaged
  // cases below, which publish nothing, see a count of 1.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(core()->Volumes[2]), inner_address);
  // A null handle makes the search start at the volume's first file.
  EFI_PEI_FILE_HANDLE dxe_core = nullptr;
  EXPECT_EQ((*services())->FfsFindNextFile(services(), EFI_FV_FILETYPE_DXE_CORE, inner->FvInfo, &dxe_core),
            EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Kinds, NestedVolumes,
                         testing::Values(NestedCase{"InPlace", VolumeCompression::kNone, kNested, true},
                                         NestedCase{"Standard", VolumeCompression::kStandard, kNested, true},
                                         NestedCase{"Lzma", VolumeCompression::kLzma, kNested, true},
                                         NestedCase{"LzmaWithoutNames", VolumeCompression::kLzma, kNested, false},
                                         NestedCase{"OuterPublishedBeforeMemory", VolumeCompression::kLzma,
                                                    kNested | FLASH_LAYOUT_ATTR_PRE_MEMORY, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Damaged outer volumes, files and inner volumes end PublishNestedVolume with
// a status; nothing of the inner volume is published.
struct DamageCase {
  const char *name;
  // A function and not the bytes themselves, so a volume is built when its case runs and not while
  // the static table is initialised.
  std::function<Bytes()> outer;  // the outer volume's bytes, built for kVolumeA
  EFI_STATUS status;
};

Bytes outerWith(std::vector<image::FfsFile> files, std::optional<EFI_GUID> name = kOuterName) {
  image::Volume volume;
  volume.name = name;
  // 0x4000 bytes hold the 0x1000-byte inner volume and all headers. The offsets and lengths
  // patched into outer volumes below are out of range against this length.
  volume.length = 0x4000;
  volume.files = std::move(files);
  return image::buildVolume(volume, 0xFFA10000);
}

// An inner volume with one field changed after it was built.
template <typename T>
Bytes patched(Bytes volume, size_t offset, T value) {
  // Only the bytes of the one field change. The header checksum is not computed again, and the
  // offset must leave room for sizeof(T) bytes because nothing checks it here.
  image::storeLe<T>(volume.data() + offset, value);
  return volume;
}

image::FfsFile imageFileWith(Bytes stream) {
  return {.name = kImageFile, .type = EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, .body = std::move(stream)};
}

const DamageCase kDamageCases[] = {
    {"InnerLongerThanItsSection",
     [] {
       // The header claims 0x1008 bytes while the section carries 0x1000, so the volume would run
       // 8 bytes past the unpacked data.
       return outerWith({image::volumeImageFile(
           kImageFile, patched<uint64_t>(innerVolume(), offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength), kInnerSize + 8),
           VolumeCompression::kLzma)});
     },
     EFI_VOLUME_CORRUPTED},
    {"InnerLengthPastFourGiB",
     [] {
       // The low 32 bits are 0x1000, the true size. A length cut to 32 bits before the comparison
       // would look right, so the check has to use all 64 bits.
       return outerWith({image::volumeImageFile(
           kImageFile,
           patched<uint64_t>(innerVolume(), offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength), 0xFFFFFFFF00001000ull))});
     },
     EFI_VOLUME_CORRUPTED},
    {"InnerWithoutSignature",
     [] {
       return outerWith({image::volumeImageFile(
           kImageFile, patched<uint32_t>(innerVolume(), offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature), 0))});
     },
     EFI_VOLUME_CORRUPTED},
    {"SectionTooShortForAHeader",
     [] {
       // Three bytes are less than a volume header, so the size must be checked before any header
       // field is read.
       return outerWith({imageFileWith(image::sectionStream({image::firmwareVolumeImageSection({1, 2, 3})}))});
     },
     EFI_VOLUME_CORRUPTED},
    {"InnerExtendedHeaderPastItsEnd",
     [] {
       // An extended header at 0xFF00 would lie far behind the 0x1000 bytes of the inner volume,
       // and its name GUID must not be read from there.
       return outerWith({image::volumeImageFile(
           kImageFile, patched<uint16_t>(innerVolume(), offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset), 0xFF00),
           VolumeCompression::kStandard)});
     },
     EFI_VOLUME_CORRUPTED},
    {"OuterExtendedHeaderPastItsEnd",
     [] {
       // Here the inner volume is whole and the outer one is damaged: 0x7FF0 lies past its 0x4000
       // bytes, at the place where the parent's name would be read.
       return patched<uint16_t>(outerWith({image::volumeImageFile(kImageFile, innerVolume())}),
                                offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset), 0x7FF0);
     },
     EFI_VOLUME_CORRUPTED},
    {"OuterLongerThanItsEntry",
     [] {
       // The outer header claims 0x100000 bytes where 0x4000 were built, so a file walk that
       // trusted it would leave the volume.
       return patched<uint64_t>(outerWith({image::volumeImageFile(kImageFile, innerVolume())}),
                                offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength), 0x100000);
     },
     EFI_VOLUME_CORRUPTED},
    {"NoVolumeImageFile", [] { return outerWith({dxeCoreFile()}); }, EFI_NOT_FOUND},
    {"FileWithoutVolumeSection",
     [] {
       // The file has the right type but only a raw section, so the search fails one step later
       // than in the case above, with the same status.
       return outerWith({imageFileWith(image::rawSection({1, 2, 3, 4}))});
     },
     EFI_NOT_FOUND},
    {"CorruptLzmaData",
     [] {
       Bytes encoded = image::compress::encodeLzma(image::volumeImageStream(innerVolume()));
       // An LZMA stream starts with 5 bytes of properties and 8 bytes of size. Starting at 13
       // keeps that header intact and flips bits in every third byte of the coded data, so it is
       // the decoding that has to fail.
       for (size_t i = 13; i < encoded.size(); i += 3) encoded[i] ^= 0x5A;
       return outerWith({imageFileWith(image::compressionSection(EFI_CUSTOMIZED_COMPRESSION, 0x2000, encoded))});
     },
     EFI_INVALID_PARAMETER},
    {"TruncatedLzmaData",
     [] {
       Bytes encoded = image::compress::encodeLzma(image::volumeImageStream(innerVolume()));
       // The LZMA header still states the full size, but half of the input is gone, so the decoder
       // runs out of data before it is done.
       encoded.resize(encoded.size() / 2);
       return outerWith({imageFileWith(image::compressionSection(EFI_CUSTOMIZED_COMPRESSION, 0x2000, encoded))});
     },
     EFI_INVALID_PARAMETER},
    {"UnknownCompressionType",
     [] {
       // Type 7 is neither uncompressed, standard nor customized compression, which gives a status
       // of its own and not a corrupted volume.
       return outerWith({imageFileWith(image::compressionSection(7, 4, {1, 2, 3, 4}))});
     },
     EFI_UNSUPPORTED},
    {"CompressionSectionTooShortForItsHeader",
     [] {
       // After the 4-byte common header a compression section has 5 more header bytes, the
       // unpacked length and the type; here only 2 follow.
       return outerWith({imageFileWith(image::section(EFI_SECTION_COMPRESSION, {1, 2}))});
     },
     EFI_VOLUME_CORRUPTED},
};

class DamagedNestedVolumes : public NestedVolume, public testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedNestedVolumes, EndWithAStatusAndPublishNothingInside) {
  EXPECT_EQ(publishBytes(GetParam().outer()), GetParam().status);
  EXPECT_EQ(nestedVolumeHob(), nullptr);
  EXPECT_TRUE(announcements().empty());
  // The one volume is the one known beforehand. The outer volume is not counted, because
  // publishBytes skips the step that would publish it.
  EXPECT_EQ(core()->VolumeCount, 1u);
  EXPECT_NE(bootMode(), BOOT_IN_RECOVERY_MODE) << "the hand-off ignores failures";
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedNestedVolumes, testing::ValuesIn(kDamageCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(NestedVolume, OnlyTheFirstLevelIsPublished) {
  Bytes deepest = innerVolume(kInnerName, {dxeCoreFile()});
  // The middle volume is twice kInnerSize because it holds a whole 0x1000-byte volume plus the
  // headers around it.
  Bytes middle = innerVolume(std::nullopt, {image::volumeImageFile(kDeeperFile, deepest)}, 2 * kInnerSize);
  publish(image::volumeImageFile(kImageFile, middle, VolumeCompression::kLzma));
  EXPECT_EQ(announcements().size(), 2u) << "the outer and the middle volume";
  EXPECT_EQ(core()->VolumeCount, 3u);
  EFI_PEI_FILE_HANDLE dxe_core = nullptr;
  // Each volume the core knows is searched, since a file search looks at one volume's own files
  // and does not descend into volumes inside them.
  for (UINT32 index = 0; index < core()->VolumeCount; index++) {
    EXPECT_NE((*services())->FfsFindNextFile(services(), EFI_FV_FILETYPE_DXE_CORE, core()->Volumes[index], &dxe_core),
              EFI_SUCCESS)
        << "the DXE core two levels down is not reachable";
  }
}

TEST_F(NestedVolume, OnlyTheFirstVolumeImageFileCounts) {
  // The set-up is written out because publish() takes a single file. A second inner volume would
  // show as a third announcement.
  loadFlash({entry(kVolumeA, kNested)},
            {{kVolumeA, volume({image::volumeImageFile(kImageFile, innerVolume(kInnerName)),
                                image::volumeImageFile(kDeeperFile, innerVolume(std::nullopt))},
                               kOuterName)}});
  installMemory();
  EXPECT_EQ(PublishFlashVolumes(services()), EFI_SUCCESS);
  ASSERT_NE(nestedVolumeHob(), nullptr);
  EXPECT_TRUE(image::sameGuid(nestedVolumeHob()->FileName, kImageFile));
  EXPECT_EQ(announcements().size(), 2u);
}

// FindSectionInFile before the decompress PPI exists: the core's search skips
// every compression section, and the routine's own step expands one level of
// type 0 in place.
struct FindCase {
  const char *name;
  std::function<Bytes()> body;
  EFI_STATUS status;
};

Bytes volumeSections() { return image::volumeImageStream(innerVolume()); }

const FindCase kFindCases[] = {
    {"DirectSection", [] { return volumeSections(); }, EFI_SUCCESS},
    {"UncompressedEncapsulation", [] { return image::uncompressedSection(volumeSections()); }, EFI_SUCCESS},
    {"TwoLevelsOfEncapsulation",
     [] { return image::uncompressedSection(image::uncompressedSection(volumeSections())); }, EFI_NOT_FOUND},
    {"CompressedWithoutThePpi",
     [] {
       // This test does not call installMemory, so no decompress PPI is there. The section is
       // passed over and the result is a plain not-found, not a decompression error.
       return image::compressedSection(EFI_CUSTOMIZED_COMPRESSION, volumeSections(), image::compress::lzmaEncoder());
     },
     EFI_NOT_FOUND},
    {"ZeroSizedSectionInside",
     [] {
       // The first three bytes are the section's size, here 0. A walk that adds the size to its
       // offset would stay on this header forever, so it has to stop.
       return image::uncompressedSection({0, 0, 0, 0x19, 1, 2, 3, 4});
     },
     EFI_NOT_FOUND},
    {"LastSectionUnpadded",
     [] {
       // The section takes 5 bytes and the next would start at the 4-byte boundary 8, past the
       // 5-byte stream. The end test must allow for an offset beyond the end, or the unsigned
       // remainder 5 - 8 wraps to a huge value.
       return image::uncompressedSection({5, 0, 0, 0x19, 0xAA});
     },
     EFI_NOT_FOUND},
    {"SectionPastTheStream",
     [] {
       // The section has the type that is searched for but claims 0x40 bytes in a stream of 8. Its
       // size must be checked before it counts as a match.
       return image::uncompressedSection({0x40, 0, 0, 0x17, 1, 2, 3, 4});
     },
     EFI_NOT_FOUND},
};

class FindSection : public NestedVolume, public testing::WithParamInterface<FindCase> {};

TEST_P(FindSection, ExpandsOneLevelOfItsOwn) {
  // The layout is empty because nothing is published here; the volume is found through its flash
  // address, which serves as its handle.
  loadFlash(std::vector<FLASH_LAYOUT_ENTRY>{}, {{kVolumeA, volume({imageFileWith(GetParam().body())})}});
  EFI_PEI_FILE_HANDLE file = nullptr;
  ASSERT_EQ((*services())
                ->FfsFindNextFile(services(), EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
                                  reinterpret_cast<EFI_PEI_FV_HANDLE>(uintptr_t{kVolumeA}), &file),
            EFI_SUCCESS);
  void *data = nullptr;
  EXPECT_EQ(FindSectionInFile(services(), EFI_SECTION_FIRMWARE_VOLUME_IMAGE, file, &data), GetParam().status);
  if (GetParam().status == EFI_SUCCESS) {
    // Behind a 9-byte compression header the volume need not be aligned.
    EXPECT_EQ(
        image::loadLe<uint32_t>(static_cast<const uint8_t *>(data) + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature)),
        EFI_FVH_SIGNATURE)
        << "the data is the inner volume, in place in flash";
    EXPECT_GT(reinterpret_cast<uintptr_t>(data), reinterpret_cast<uintptr_t>(file));
    EXPECT_LT(reinterpret_cast<uintptr_t>(data), kVolumeA + kVolumeSize);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, FindSection, testing::ValuesIn(kFindCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
