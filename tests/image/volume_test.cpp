/*
 * Builds firmware volumes and files in memory, checks the encoded bytes at fixed offsets, then
 * reads them back and compares what the reader reports. Small helpers make numbered GUIDs and tiny
 * PEIMs, so a test can tell files apart by name after a walk. The writer's layout, checksums and
 * refusals come first. The reader tests then take a good volume, ask the builder for a damaged
 * file or patch single fields by hand, and check which files are still found and which message is
 * given. Volumes are built inside the tests, so no state passes between them.
 */
#include "image/volume.h"

#include <gtest/gtest.h>

#include <cstring>

#include "image/byte_order.h"
#include "image/ffs_file.h"
#include "image/guid.h"
#include "image/reader.h"
#include "image/section.h"

namespace {

using image::Bytes;

// The number is added to the first field, so guidN(2) begins with F11E0002 and differs from
// guidN(1) in that field alone. A distinct number per file is what lets a lookup by name prove
// which file the walk reached.
EFI_GUID guidN(uint32_t n) { return EFI_GUID{0xF11E0000u + n, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}}; }

image::FfsFile peim(uint32_t n, Bytes body = image::rawSection({1, 2, 3})) {
  return image::FfsFile{.name = guidN(n), .type = EFI_FV_FILETYPE_PEIM, .body = std::move(body)};
}

// Adds little-endian 16-bit words and lets the sum wrap at 0x10000, so a header with a right
// checksum field gives 0: 0x1234 and 0xEDCC add to 0x10000, which is kept as 0. An odd last byte
// is left out.
uint16_t wordSum(image::ByteView bytes) {
  uint16_t sum = 0;
  // Comparing i + 1 with the size keeps an empty view out of the loop; size - 1 would wrap around
  // at zero.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    sum = static_cast<uint16_t>(sum + image::loadLe<uint16_t>(&bytes[i]));
  return sum;
}

TEST(Volume, HeaderHasChecksumBlockMapAndLengthRoundedToBlocks) {
  // No length is given, so the builder chooses it: the header and one small file fit in a single
  // block of 0x800 bytes.
  image::Volume volume{.block_size = 0x800, .files = {peim(1)}};
  Bytes bytes = image::buildVolume(volume);
  ASSERT_EQ(bytes.size(), 0x800u);
  EFI_FIRMWARE_VOLUME_HEADER header;
  // The struct ends after one block map entry, at 0x40. The all-zero entry that ends the map lies
  // beyond it and is loaded from the bytes separately, and HeaderLength counts it: 0x40 + 8 =
  // 0x48.
  std::memcpy(&header, bytes.data(), sizeof(header));
  EXPECT_EQ(header.Signature, EFI_FVH_SIGNATURE);
  EXPECT_EQ(header.FvLength, 0x800u);
  EXPECT_EQ(header.HeaderLength, 0x48);
  EXPECT_EQ(header.Revision, EFI_FVH_REVISION);
  EXPECT_EQ(header.BlockMap[0].NumBlocks, 1u);
  EXPECT_EQ(header.BlockMap[0].Length, 0x800u);
  EXPECT_EQ(image::loadLe<uint64_t>(&bytes[0x40]), 0u) << "block map terminator";
  // The sum takes in the checksum field itself and the whole 0x48 bytes, block map terminator
  // included; leaving out either would not give 0.
  EXPECT_EQ(wordSum(image::ByteView(bytes).first(0x48)), 0);
  EXPECT_TRUE(image::sameGuid(header.FileSystemGuid, EFI_FIRMWARE_FILE_SYSTEM2_GUID));

  image::VolumeInfo read = image::readVolume(bytes);
  EXPECT_TRUE(read.checksum_ok);
  EXPECT_TRUE(read.errors.empty());
  ASSERT_EQ(read.block_map.size(), 1u);
  ASSERT_EQ(read.files.size(), 1u);
  // With no extended header the first file follows the header at once, since 0x48 is already a
  // multiple of 8.
  EXPECT_EQ(read.files[0].offset, 0x48u);
}

struct PolarityCase {
  bool erase_polarity;
  uint8_t erased;
};

class VolumePolarity : public testing::TestWithParam<PolarityCase> {};

// One layout is built under both polarities. Its length is fixed at 0x2000 so that the last byte
// is free space, and the volume has a name, which brings in the extended header.
TEST_P(VolumePolarity, FreeSpaceAndStatesFollowThePolarity) {
  const PolarityCase c = GetParam();
  image::Volume volume{.erase_polarity = c.erase_polarity,
                       .name = guidN(99),
                       .length = 0x2000,
                       .files = {peim(1), image::aprioriFile({guidN(1)})}};
  Bytes bytes = image::buildVolume(volume);
  ASSERT_EQ(bytes.size(), 0x2000u);
  EXPECT_EQ(bytes.back(), c.erased);
  // The fixed header ends at 0x48 and the extended header begins at 0x4C, so byte 0x49 belongs to
  // neither and must look erased.
  EXPECT_EQ(bytes[0x49], c.erased) << "the gap before the extended header";
  uint32_t attributes = image::loadLe<uint32_t>(&bytes[0x2C]);
  EXPECT_EQ((attributes & EFI_FVB2_ERASE_POLARITY) != 0, c.erase_polarity);
  EXPECT_EQ(image::loadLe<uint16_t>(&bytes[0x34]), 0x4C) << "ExtHeaderOffset";
  // The first file starts at 0x60 and its state byte is at 0x17 in the file header. Data-valid
  // sets the three low bits, 0x07; when erased flash reads as ones the byte is stored inverted, as
  // 0xF8.
  EXPECT_EQ(bytes[0x60 + 0x17], c.erase_polarity ? 0xF8 : 0x07) << "data-valid state byte";

  image::VolumeInfo read = image::readVolume(bytes);
  EXPECT_EQ(read.erase_polarity, c.erase_polarity);
  ASSERT_TRUE(read.name);
  EXPECT_TRUE(image::sameGuid(*read.name, guidN(99)));
  ASSERT_EQ(read.files.size(), 2u);
  // The extended header takes 0x14 bytes: 0x4C + 0x14 = 0x60, so no padding is needed before the
  // first file.
  EXPECT_EQ(read.files[0].offset, 0x60u) << "first file right after the extended header, 8-byte aligned";
  EXPECT_EQ(read.files[1].offset % 8, 0u);
  // The reader undoes the polarity, so both runs expect the same logical state although the stored
  // bytes differ.
  for (const auto &file : read.files) {
    EXPECT_EQ(file.state, EFI_FILE_DATA_VALID);
    EXPECT_TRUE(file.header_checksum_ok);
    EXPECT_TRUE(file.data_checksum_ok);
  }
}

INSTANTIATE_TEST_SUITE_P(Polarity, VolumePolarity,
                         testing::Values(PolarityCase{true, 0xFF}, PolarityCase{false, 0x00}));

// The polarity bit has a field of its own in the volume. It is clear in 0x12345, so the mask below
// takes nothing away and the remaining bits must come back as given. With neither files nor a
// length, the volume still comes to 0x1000 bytes.
TEST(Volume, OtherFileSystemsAndAttributesAreKept) {
  EFI_GUID fs = EFI_FIRMWARE_FILE_SYSTEM3_GUID;
  Bytes bytes = image::buildVolume({.file_system = fs, .attributes = 0x12345, .erase_polarity = false});
  image::VolumeInfo read = image::readVolume(bytes);
  EXPECT_TRUE(image::sameGuid(read.file_system, fs));
  EXPECT_EQ(read.attributes, 0x12345u & ~EFI_FVB2_ERASE_POLARITY);
  EXPECT_TRUE(read.files.empty());
  EXPECT_EQ(read.length, 0x1000u);
}

// Each line breaks one rule: a length of 0x40 cannot hold even the 0x48-byte header, 0x1800 is not
// a whole number of default blocks, and a block size of 0 gives nothing to round to.
TEST(Volume, ImpossibleLayoutsAreRefused) {
  EXPECT_THROW(image::buildVolume({.length = 0x40, .files = {peim(1)}}), image::ImageError);
  EXPECT_THROW(image::buildVolume({.length = 0x1800}), image::ImageError) << "not whole blocks";
  EXPECT_THROW(image::buildVolume({.block_size = 0}), image::ImageError);
  image::FfsFile odd = peim(1);
  // 24 is not a power of two. The next file asks for 64, which is one, but its body is a RAW
  // section with no image to align.
  odd.image_alignment = 24;
  EXPECT_THROW(image::buildVolume({.files = {odd}}), image::ImageError);
  image::FfsFile no_image = peim(1);
  no_image.image_alignment = 64;
  EXPECT_THROW(image::buildVolume({.files = {no_image}}), image::ImageError);
}

// Goes through both polarities, with and without the data checksum, for six states. The state
// array holds the accumulated bits as a file gathers them, and the array beside it the highest of
// those bits, which is what decoding must return. The two arrays are matched by index, so a new
// state needs an entry in both.
TEST(FfsFile, ChecksumsHoldForEveryStateAndPolarity) {
  const uint8_t states[] = {image::kStateHeaderConstruction, image::kStateHeaderValid, image::kStateDataValid,
                            image::kStateMarkedForUpdate,    image::kStateDeleted,     image::kStateHeaderInvalid};
  const uint8_t highest[] = {EFI_FILE_HEADER_CONSTRUCTION, EFI_FILE_HEADER_VALID, EFI_FILE_DATA_VALID,
                             EFI_FILE_MARKED_FOR_UPDATE,   EFI_FILE_DELETED,      EFI_FILE_HEADER_INVALID};
  for (bool polarity : {false, true}) {
    for (uint8_t attributes : {uint8_t{0}, uint8_t{FFS_ATTRIB_CHECKSUM}}) {
      for (size_t i = 0; i < std::size(states); ++i) {
        SCOPED_TRACE(testing::Message() << "polarity " << polarity << " state " << int{states[i]} << " attributes "
                                        << int{attributes});
        image::FfsFile file = peim(7, image::rawSection({9, 8, 7, 6, 5}));
        file.state = states[i];
        file.attributes = attributes;
        Bytes bytes = image::encodeFile(file, polarity);
        uint8_t header_sum = 0;
        for (int b = 0; b < 24; ++b) {
          // The header sum leaves out 0x11, the data checksum, and 0x17, the state. The state can
          // then change later without making the header checksum wrong, which is why one rule
          // holds for all six states.
          if (b != 0x11 && b != 0x17) header_sum = static_cast<uint8_t>(header_sum + bytes[b]);
        }
        EXPECT_EQ(header_sum, 0);
        // With the attribute set, byte 0x11 balances the bytes after the 24-byte header so that
        // together they sum to 0 modulo 256. Without it the byte is a fixed constant and says
        // nothing about the body.
        if (attributes) {
          uint8_t data_sum = bytes[0x11];
          for (size_t b = 24; b < bytes.size(); ++b) data_sum = static_cast<uint8_t>(data_sum + bytes[b]);
          EXPECT_EQ(data_sum, 0);
        } else {
          EXPECT_EQ(bytes[0x11], FFS_FIXED_CHECKSUM);
        }
        EXPECT_EQ(bytes[0x17], polarity ? static_cast<uint8_t>(~states[i]) : states[i]);
        EXPECT_EQ(image::decodeFileState(bytes[0x17], polarity), highest[i]);
        EXPECT_EQ(EFI_SIZE24(&bytes[offsetof(EFI_FFS_FILE_HEADER, Size)]), bytes.size());
      }
    }
  }
}

// The stored byte is inverted first when the polarity is true, then only its highest set bit
// counts. 0xE8 inverts to 0x17, whose top bit is 0x10, deleted. An erased byte has no bit set and
// gives 0, and a top bit that stands for no state, such as 0x80, is returned as it is.
TEST(FfsFile, StoredStatesDecodeByTheirHighestLogicalBit) {
  struct Case {
    uint8_t stored;
    bool polarity;
    uint8_t state;
  };
  const Case cases[] = {{0xFF, true, 0},
                        {0xF8, true, EFI_FILE_DATA_VALID},
                        {0xE8, true, EFI_FILE_DELETED},
                        {0x00, false, 0},
                        {0x07, false, EFI_FILE_DATA_VALID},
                        {0x27, false, EFI_FILE_HEADER_INVALID},
                        {0x80, false, 0x80},
                        {0xBF, true, 0x40}};
  for (const Case &c : cases) EXPECT_EQ(image::decodeFileState(c.stored, c.polarity), c.state) << int{c.stored};
}

TEST(FfsFile, AprioriFileHoldsItsGuidsInARawSection) {
  image::FfsFile file = image::aprioriFile({guidN(3), guidN(1)});
  EXPECT_TRUE(image::sameGuid(file.name, PEI_APRIORI_FILE_NAME_GUID));
  EXPECT_EQ(file.type, EFI_FV_FILETYPE_FREEFORM);
  // The 24-byte file header, the 4-byte section header and two GUIDs of 16 bytes make 60, and (60
  // - 20) / 16 rounds down to 2.
  Bytes bytes = image::encodeFile(file, true);
  // The dispatcher counts (Size - 20) / 16 GUIDs.
  EXPECT_EQ((EFI_SIZE24(&bytes[offsetof(EFI_FFS_FILE_HEADER, Size)]) - 20) / 16, 2u);
  auto sections = image::readSections(file.body);
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].type, EFI_SECTION_RAW);
  // guidN(3) comes before guidN(1) on purpose: the list must keep the order given, which sorting
  // would change.
  Bytes expected = image::guidBytes(guidN(3));
  Bytes second = image::guidBytes(guidN(1));
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(sections[0].data, expected);
}

// Puts one odd file between two good ones. Finding the third file shows that the walk could step
// over the odd one; a count of 2 means that the odd file was still listed but the walk stopped
// there.
TEST(VolumeReader, FileWalkFollowsStatesAndDamage) {
  struct Case {
    const char *name;
    uint8_t state;
    image::FileDamage damage;
    size_t files_read;  // including the odd file itself
    bool later_file_found;
    const char *error_part;  // of the odd file, "" for none
  };
  const Case cases[] = {
      {"deleted: skipped by its size", image::kStateDeleted, image::FileDamage::kNone, 3, true, ""},
      {"header invalid: skipped by 24 bytes", image::kStateHeaderInvalid, image::FileDamage::kNone, 0, false, ""},
      {"marked for update: valid", image::kStateMarkedForUpdate, image::FileDamage::kNone, 3, true, ""},
      {"under construction ends the walk", image::kStateHeaderConstruction, image::FileDamage::kNone, 2, false,
       "ends the file list"},
      {"bad header checksum hides later files", image::kStateDataValid, image::FileDamage::kBadHeaderChecksum, 2, false,
       "header checksum wrong"},
      {"zero size", image::kStateDataValid, image::FileDamage::kZeroSize, 2, false, "smaller than the file header"},
      {"bad data checksum is reported", image::kStateDataValid, image::FileDamage::kBadDataChecksum, 3, true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    image::FfsFile odd = peim(2, image::rawSection(Bytes(40, 0x5A)));
    odd.state = c.state;
    odd.damage = c.damage;
    // Makes the data checksum depend on the body. Data damage leaves the size intact, so that row
    // still finds the third file.
    odd.attributes = FFS_ATTRIB_CHECKSUM;
    Bytes bytes = image::buildVolume({.files = {peim(1), odd, peim(3)}});
    image::VolumeInfo read = image::readVolume(bytes);
    if (c.state == image::kStateHeaderInvalid) {
      // Skipping 24 bytes lands inside the file's body, where the walk ends.
      ASSERT_GE(read.files.size(), 2u);
      EXPECT_EQ(read.files[1].state, EFI_FILE_HEADER_INVALID);
      EXPECT_EQ(read.files[2].offset, read.files[1].offset + 24);
      EXPECT_EQ(image::findFile(read, guidN(3)), nullptr);
      continue;
    }
    ASSERT_EQ(read.files.size(), c.files_read);
    // An empty part is found at position 0 of any string, so the rows that expect no message pass
    // here.
    EXPECT_NE(read.files[1].error.find(c.error_part), std::string::npos) << read.files[1].error;
    EXPECT_EQ(image::findFile(read, guidN(3)) != nullptr, c.later_file_found);
    if (read.files[1].error.empty()) {
      EXPECT_EQ(read.files[1].data_checksum_ok, c.damage != image::FileDamage::kBadDataChecksum);
    }
  }
}

TEST(VolumeReader, SizePastTheVolumeIsReported) {
  image::FfsFile last = peim(2);
  last.damage = image::FileDamage::kSizePastVolume;
  Bytes bytes = image::buildVolume({.files = {peim(1), last}});
  image::VolumeInfo read = image::readVolume(bytes);
  ASSERT_EQ(read.files.size(), 2u);
  EXPECT_TRUE(read.files[1].header_checksum_ok);
  // The damaged size reaches 8 bytes past the volume, while the header checksum still holds: the
  // size alone has to give the file away.
  EXPECT_EQ(read.files[1].offset + read.files[1].size, bytes.size() + 8);
  EXPECT_NE(read.files[1].error.find("runs past the end"), std::string::npos);
}

TEST(VolumeReader, CorruptHeadersGiveErrorsNotCrashes) {
  Bytes good = image::buildVolume({.name = guidN(5), .files = {peim(1), peim(2)}});
  struct Case {
    const char *name;
    size_t offset;
    std::vector<uint8_t> bytes;
    const char *error_part;
  };
  // Offsets are those of the volume header, and values are little-endian: {0, 0, 0, 0x10} at 0x20
  // makes FvLength 0x10000000, and {0x10, 0, 0, 0} makes it 16, less than the header itself.
  const Case cases[] = {
      {"signature", 0x28, {'X'}, "no \"_FVH\""},
      {"checksum", 0x32, {0x12, 0x34}, "header checksum wrong"},
      {"header length too long", 0x30, {0xFF, 0xFF}, "header length"},
      {"FvLength past the bytes", 0x20, {0, 0, 0, 0x10}, "runs past"},
      {"FvLength below the header", 0x20, {0x10, 0, 0, 0}, "shorter than the header"},
      {"extended header outside", 0x34, {0xF0, 0xFF}, "extended header"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    // The patch is written without renewing the checksum, so one row can draw several messages.
    // The search below therefore goes through all errors and warnings instead of looking at the
    // first.
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + c.offset);
    image::VolumeInfo read = image::readVolume(bad);
    bool found = false;
    for (const auto &error : read.errors) found |= error.find(c.error_part) != std::string::npos;
    for (const auto &warning : read.warnings) found |= warning.find(c.error_part) != std::string::npos;
    EXPECT_TRUE(found) << (read.errors.empty() ? "no error" : read.errors.front());
  }
  // 0x30 bytes still include the signature but end just before HeaderLength, so a reader that
  // trusted the signature alone would read past its input.
  EXPECT_FALSE(image::readVolume(image::ByteView(good).first(0x30)).errors.empty());
}

// The files start where the firmware starts its walk: after the extended
// header when there is one, whatever HeaderLength says; a HeaderLength the
// checksum cannot use is only a warning.
TEST(VolumeReader, FirstFileFollowsTheFirmwareRule) {
  struct Case {
    const char *name;
    bool named;  // with an extended header at 0x4C, 0x14 bytes long
    size_t offset;
    std::vector<uint8_t> bytes;
    uint64_t first_file;  // 0: no files
    const char *message;  // part of a warning, or of an error when there are no files
  };
  // The size of the extended header is at 0x4C + 0x10 = 0x5C; 0x10 there is less than its own 0x14
  // bytes. An offset of 0x0FF8 puts its end at 0x100C, past a volume of 0x1000 bytes.
  const Case cases[] = {
      {"header length past the volume", true, 0x30, {0xFF, 0xFF}, 0x60, "out of range"},
      {"odd header length", true, 0x30, {0x49, 0x00}, 0x60, "is odd"},
      {"header length inside the fixed header", true, 0x30, {0x20, 0x00}, 0x60, "out of range"},
      {"no extended header: header length places the first file",
       false,
       0x30,
       {0x20, 0x00},
       0,
       "inside the volume header"},
      {"extended header shorter than itself", true, 0x5C, {0x10, 0, 0, 0}, 0, "smaller than the extended header"},
      {"extended header past the volume", true, 0x34, {0xF8, 0x0F}, 0, "lies outside the volume"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    image::Volume volume{.files = {peim(1), peim(2)}};
    if (c.named) volume.name = guidN(5);
    Bytes bytes = image::buildVolume(volume);
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + c.offset);
    image::VolumeInfo read = image::readVolume(bytes);
    // A row that still expects files looks for a warning, one that expects none for an error: the
    // reader must not call a volume broken that it can still walk.
    const std::vector<std::string> &messages = c.first_file != 0 ? read.warnings : read.errors;
    bool said = false;
    for (const std::string &message : messages) said |= message.find(c.message) != std::string::npos;
    EXPECT_TRUE(said) << (messages.empty() ? "nothing said" : messages.front());
    if (c.first_file == 0) {
      EXPECT_TRUE(read.files.empty());
      continue;
    }
    EXPECT_EQ(read.first_file, c.first_file);
    ASSERT_EQ(read.files.size(), 2u);
    EXPECT_EQ(read.files[0].offset, c.first_file);
    EXPECT_TRUE(image::sameGuid(read.files[1].name, guidN(2)));
  }
}

// Nothing aligns the first file after an extended header, and each file
// is followed by the next at its size rounded up to 8: a walk that starts
// unaligned stays so.
TEST(VolumeReader, WalkFromAnUnalignedFirstFileStaysUnaligned) {
  Bytes bytes = image::buildVolume({.name = guidN(5), .files = {peim(1), peim(2)}});
  ASSERT_EQ(image::readVolume(bytes).first_file, 0x60u);
  // The extra byte moves both files up by one, and dropping a free byte from the end keeps the
  // length that FvLength states. Raising the extended header's size from 0x14 to 0x15 then places
  // the first file at 0x4C + 0x15 = 0x61. That field lies past the 0x48 bytes under the header
  // checksum, which stays right.
  bytes.insert(bytes.begin() + 0x60, 0xFF);
  bytes.pop_back();
  bytes[0x5C] = 0x15;  // ExtHeaderSize
  image::VolumeInfo read = image::readVolume(bytes);
  ASSERT_EQ(read.files.size(), 2u);
  EXPECT_EQ(read.files[0].offset, 0x61u);
  // The size is rounded, not the offset. A file of 31 bytes puts the next one at 0x61 + 32 = 0x81,
  // while rounding the end offset would give 0x80 and miss it.
  EXPECT_EQ(read.files[1].offset, 0x61u + ((read.files[0].size + 7) & ~7u));
  EXPECT_TRUE(image::sameGuid(read.files[1].name, guidN(2)));
}

// There is nothing to compare: a crash or an exception fails the test. The first 0x100 bytes take
// in the volume header, the extended header, the file header and the nested sections, so each kind
// of size field is cut short and overwritten.
TEST(VolumeReader, EveryTruncationAndByteFlipIsReadSafely) {
  // Run under the sanitizers, this shows the reader stays inside its input.
  Bytes good = image::buildVolume(
      {.name = guidN(5),
       .files = {peim(1, image::sectionStream({image::peiDepexSection({0x06, 0x08}),
                                               image::uncompressedSection(image::rawSection({1, 2, 3}))}))}});
  for (size_t length = 0; length <= 0x100; ++length) image::readVolume(image::ByteView(good).first(length));
  for (size_t offset = 0; offset < 0x100; ++offset) {
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x80}}) {
      // A fresh copy for each value keeps the damage to a single byte.
      Bytes bad = good;
      bad[offset] = value;
      image::readVolume(bad);
    }
  }
}

}  // namespace
