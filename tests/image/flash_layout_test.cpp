// The flash layout table and nested volume images as the image tools write
// and read them.
#include "image/flash_layout.h"

#include <gtest/gtest.h>

#include <cstring>

#include "image/byte_order.h"
#include "image/flash_layout_file.h"
#include "image/guid.h"
#include "image/reader.h"
#include "image/section.h"
#include "image/volume.h"
#include "image/volume_image.h"
#include "tools/peisim/model/firmware_decoder.h"

// The record is C; found by argument-dependent lookup in the global namespace.
static bool operator==(const FLASH_LAYOUT_ENTRY &a, const FLASH_LAYOUT_ENTRY &b) {
  // Comparing bytes takes in every field, the reserved word included, so a round trip that drops
  // it is noticed.
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

namespace {

using image::Bytes;

constexpr EFI_GUID kLayoutFile = FLASH_LAYOUT_FILE_GUID;

// The second entry carries a nonzero reserved word and the attribute bit 0x1000, which has no
// name; both must survive encoding and reading.
const std::vector<FLASH_LAYOUT_ENTRY> kEntries = {
    {0xFFF00000, 0x500000, 0x100000, 0, FLASH_LAYOUT_ATTR_PRE_MEMORY | FLASH_LAYOUT_ATTR_DXE},
    {0xFFE00000, 0x400000, 0x40000, 0xA5A5A5A5, FLASH_LAYOUT_ATTR_DXE | FLASH_LAYOUT_ATTR_NESTED_VOLUME | 0x1000},
};

TEST(FlashLayout, TableBytesAreTheRecordsThenAZeroEntry) {
  Bytes table = image::encodeFlashLayout(kEntries);
  // Two entries and the terminator, 24 bytes each; the second record therefore starts at byte 24.
  ASSERT_EQ(table.size(), 3 * sizeof(FLASH_LAYOUT_ENTRY));
  EXPECT_EQ(image::loadLe<uint64_t>(table.data() + 24 + offsetof(FLASH_LAYOUT_ENTRY, BaseAddress)), 0xFFE00000u);
  EXPECT_EQ(image::loadLe<uint32_t>(table.data() + 24 + offsetof(FLASH_LAYOUT_ENTRY, Reserved)), 0xA5A5A5A5u);
  EXPECT_EQ(Bytes(table.end() - 24, table.end()), Bytes(24, 0));

  image::FlashLayoutInfo read = image::readFlashLayout(table);
  EXPECT_TRUE(read.terminated);
  EXPECT_EQ(read.error, "");
  EXPECT_EQ(read.entries, kEntries);

  EXPECT_THROW(image::encodeFlashLayout({{0xFFF00000, 0, 0, 0, 2}}), image::ImageError) << "size 0 ends the table";
}

TEST(FlashLayout, ReaderListsWhatItFindsAndSaysWhenTheTerminatorIsMissing) {
  Bytes table = image::encodeFlashLayout(kEntries);
  // One byte less leaves 23 bytes of the terminator, too few for a record, while both real entries
  // stay whole and must still be listed.
  table.resize(table.size() - 1);
  image::FlashLayoutInfo read = image::readFlashLayout(table);
  EXPECT_FALSE(read.terminated);
  EXPECT_EQ(read.entries, kEntries);
  EXPECT_NE(read.error.find("no terminating entry"), std::string::npos) << read.error;
  // Empty input is reported as unterminated, not thrown as an error.
  EXPECT_FALSE(image::readFlashLayout({}).terminated);
}

TEST(FlashLayout, TheLayoutFileIsFoundInItsVolume) {
  image::Volume volume;
  // An unrelated file goes first, so the search has to pass over it to reach the table.
  volume.files.push_back(
      {.name = image::parseGuid("11111111-2222-3333-4444-555555555555"), .body = image::rawSection({1, 2, 3})});
  volume.files.push_back(image::flashLayoutFile(kEntries));
  image::VolumeInfo read = image::readVolume(image::buildVolume(volume));
  ASSERT_EQ(read.files.size(), 2u);
  EXPECT_TRUE(image::sameGuid(read.files[1].name, kLayoutFile));
  EXPECT_EQ(read.files[1].type, EFI_FV_FILETYPE_FREEFORM);
  std::optional<image::FlashLayoutInfo> layout = image::findFlashLayout(read);
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->entries, kEntries);

  // With the table's file gone, the search must give no value, which differs from giving an empty
  // table.
  volume.files.pop_back();
  EXPECT_FALSE(image::findFlashLayout(image::readVolume(image::buildVolume(volume))).has_value());
}

TEST(FlashLayout, EntriesForAFlashImageTakeTheirOffsetFromItsBase) {
  image::FlashImage flash;
  // The default flash starts at 0xFFA00000, so the offset is 0xFFE80000 - 0xFFA00000 = 0x480000.
  FLASH_LAYOUT_ENTRY entry = image::flashLayoutEntry(flash, 0xFFE80000, 0x10000, FLASH_LAYOUT_ATTR_COPY_TO_RAM);
  EXPECT_EQ(entry, (FLASH_LAYOUT_ENTRY{0xFFE80000, 0x480000, 0x10000, 0, FLASH_LAYOUT_ATTR_COPY_TO_RAM}));
  // Three refusals: a region that ends exactly where the flash begins, one that runs a single byte
  // past 4 GiB, and a size of 0, which in a table would read as the terminator.
  EXPECT_THROW(image::flashLayoutEntry(flash, 0xFF9F0000, 0x10000, 0), image::ImageError);
  EXPECT_THROW(image::flashLayoutEntry(flash, 0xFFFF0000, 0x10001, 0), image::ImageError);
  EXPECT_THROW(image::flashLayoutEntry(flash, 0xFFFF0000, 0, 0), image::ImageError);
}

TEST(FlashLayout, AttributesHaveNamesAndUnknownBitsShowAsNumbers) {
  // 0x1AE has the six bits 0x2, 0x4, 0x8, 0x20, 0x80 and 0x100 set, one for each of the six names;
  // 0x1000 is left over and is printed as a number.
  EXPECT_EQ(
      image::flashLayoutAttributeNames(0x1AE | 0x1000),
      (std::vector<std::string>{"pre-memory", "post-memory", "dxe", "copy-to-ram", "no-recovery", "nested", "0x1000"}));
  EXPECT_TRUE(image::flashLayoutAttributeNames(0).empty());
}

// A volume packed into a FIRMWARE_VOLUME_IMAGE file reads back whole, lies
// 8-byte aligned in its stream, and expands with the firmware's decoders.
class VolumeImage : public testing::TestWithParam<image::VolumeCompression> {};

// Wraps a built volume in a file, puts that file in a second volume and reads the whole back. The
// read options supply the decoders, without which the compressed variants could not be expanded to
// the sections checked below.
TEST_P(VolumeImage, ReadsBackWithTheInnerVolumeAligned) {
  const EFI_GUID inner_name = image::parseGuid("7E000101-0000-0000-0000-000000000101");
  image::Volume inner;
  inner.name = inner_name;
  inner.files.push_back({.name = image::parseGuid("7E000105-0000-0000-0000-000000000105"),
                         .type = EFI_FV_FILETYPE_DXE_CORE,
                         .body = image::rawSection({0xC0, 0xDE})});
  Bytes inner_bytes = image::buildVolume(inner);
  image::FfsFile file =
      image::volumeImageFile(image::parseGuid("7E000102-0000-0000-0000-000000000102"), inner_bytes, GetParam());
  EXPECT_EQ(file.type, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE);

  image::Volume outer;
  outer.files.push_back(file);
  image::VolumeInfo read = image::readVolume(image::buildVolume(outer), peisim::firmwareReadOptions());
  ASSERT_EQ(read.files.size(), 1u);
  const std::vector<image::SectionInfo> &top = read.files[0].sections;
  // Uncompressed, the file's own sections are the stream; otherwise they are the children of one
  // compression section. This runs before the size check, so at() is used: it throws on an empty
  // list where plain indexing would be undefined.
  const std::vector<image::SectionInfo> &stream =
      GetParam() == image::VolumeCompression::kNone ? top : top.at(0).children;
  if (GetParam() != image::VolumeCompression::kNone) {
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].type, EFI_SECTION_COMPRESSION);
    // Ties the enumerators' values to the stored type byte; renumbering them breaks this.
    EXPECT_EQ(top[0].compression_type, static_cast<uint8_t>(GetParam()));
  }
  ASSERT_EQ(stream.size(), 2u);
  EXPECT_EQ(stream[0].type, EFI_SECTION_RAW);
  EXPECT_EQ(stream[1].type, EFI_SECTION_FIRMWARE_VOLUME_IMAGE);
  // The volume follows a 4-byte section header, so that header must start 4 past a multiple of 8:
  // a header at 4 puts the volume at 8. The raw section in front takes up the space needed for
  // this.
  EXPECT_EQ((stream[1].offset + sizeof(EFI_COMMON_SECTION_HEADER)) % 8, 0u) << "the volume is 8-byte aligned";
  EXPECT_EQ(stream[1].data, inner_bytes);
  ASSERT_EQ(stream[1].volumes.size(), 1u);
  // value() throws if the name was lost, which also fails the test.
  EXPECT_TRUE(image::sameGuid(stream[1].volumes[0].name.value(), inner_name));
  EXPECT_EQ(stream[1].volumes[0].files.at(0).type, EFI_FV_FILETYPE_DXE_CORE);
}

INSTANTIATE_TEST_SUITE_P(Compressions, VolumeImage,
                         testing::Values(image::VolumeCompression::kNone, image::VolumeCompression::kStandard,
                                         image::VolumeCompression::kLzma));

}  // namespace
