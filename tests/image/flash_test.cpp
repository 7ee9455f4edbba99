// The flash composer, and images rebased to run where they lie in flash.
#include "image/flash.h"

#include <gtest/gtest.h>

#include "board/board.h"
#include "image/byte_order.h"
#include "image/guid.h"
#include "image/pe_layout.h"
#include "image/pe_reader.h"
#include "image/reader.h"
#include "image/section.h"
#include "image/te_converter.h"
#include "tests/image/test_images.h"

namespace {

using image::Bytes;
using image_test::tinyModule;

// Only the first field varies, so different numbers give different file names: guidN(2) starts
// with F1A50002.
EFI_GUID guidN(uint32_t n) { return EFI_GUID{0xF1A50000u + n, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}}; }

// Flash address of the image data of the last section of a file.
uint64_t imageAddress(uint64_t volume_address, const image::VolumeInfo &volume, const EFI_GUID &name) {
  const image::FileInfo *file = image::findFile(volume, name);
  EXPECT_NE(file, nullptr);
  // The image is taken from the last section because a file may put a dependency section before
  // it.
  const image::SectionInfo &section = file->sections.back();
  // Adds the 24-byte file header and the 4-byte section header to the offsets, which count from
  // the volume and from the file's contents. With a volume at 0xFFB00000, a file at 0x48 and a
  // section at 0, the image starts at 0xFFB00064.
  return volume_address + file->offset + 24 + section.offset + 4;
}

TEST(Flash, BoardPartEndsAtFourGibAndStartsErased) {
  image::FlashImage flash;
  // 4 GiB less 6 MiB: 0x100000000 - 0x600000.
  EXPECT_EQ(flash.base(), 0xFFA00000u);
  EXPECT_EQ(flash.bytes().size(), 6u << 20);
  EXPECT_TRUE(std::all_of(flash.bytes().begin(), flash.bytes().end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST(Flash, RegionsLandAtTheirAddressAndMayNotOverlapOrStickOut) {
  image::FlashImage flash(0x10000);
  EXPECT_EQ(flash.base(), 0xFFFF0000u);
  flash.place(0xFFFF1000, Bytes{1, 2, 3});
  EXPECT_EQ(flash.bytes()[0x1000], 1);
  // The three bytes fill 0x1000 to 0x1002, so this is the first one that must still be erased.
  EXPECT_EQ(flash.bytes()[0x1003], 0xFF);
  // Hits the last byte of the region just placed. The next two calls miss the flash by one byte,
  // below its base and past 4 GiB.
  EXPECT_THROW(flash.place(0xFFFF1002, Bytes{9}), image::ImageError);
  EXPECT_THROW(flash.place(0xFFFEFFFF, Bytes{9}), image::ImageError);
  EXPECT_THROW(flash.place(0xFFFFFFFF, Bytes{9, 9}), image::ImageError);
  // The same address with a single byte fits, which also shows that the refused call before it did
  // not claim the place.
  flash.place(0xFFFFFFFF, Bytes{7});
  EXPECT_EQ(flash.bytes().back(), 7);
}

TEST(Flash, VolumesAreFoundBySignatureAndNestedOnesOnlyInside) {
  image::FlashImage flash(0x40000);
  image::Volume inner{.files = {{.name = guidN(9), .body = image::rawSection({1})}}};
  image::Volume outer{.name = guidN(1),
                      .files = {{.name = guidN(2),
                                 .type = EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
                                 .body = image::firmwareVolumeImageSection(image::buildVolume(inner))}}};
  flash.placeVolume(flash.base(), outer);
  // The second volume starts beyond the end of the first, so the scan must cross erased space to
  // find it. Its erase polarity is the opposite one, so its free bytes are 0 where the flash
  // around it holds 0xFF.
  flash.placeVolume(flash.base() + 0x20000, {.erase_polarity = false, .files = {{.name = guidN(3)}}});
  std::vector<image::VolumeInfo> volumes = image::findVolumes(flash.bytes());
  // Two, not three: the scan must step over the first volume as a whole, or the signature of the
  // volume nested in it would count as another.
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0].offset, 0u);
  EXPECT_EQ(volumes[1].offset, 0x20000u);
  EXPECT_FALSE(volumes[1].erase_polarity);
  ASSERT_EQ(volumes[0].files.size(), 1u);
  const auto &nested = volumes[0].files[0].sections.at(0).volumes.at(0);
  EXPECT_TRUE(nested.checksum_ok);
  ASSERT_EQ(nested.files.size(), 1u);
  EXPECT_TRUE(image::sameGuid(nested.files[0].name, guidN(9)));
}

TEST(Flash, ImagesAreRebasedToWhereTheirDataLies) {
  REQUIRE_TINY_MODULE();
  // Moves each section's data to its RVA, so that the bytes can be used where they lie without a
  // loader spreading them out.
  Bytes pe = image::executeInPlaceLayout(tinyModule());
  Bytes te = image::convertToTe(pe);
  const uint64_t linked = image::parsePeImage(pe).image_base;
  // One file for each treatment: a plain PE32, a TE behind a dependency section, a PE32 with
  // rebasing switched off and a PE32 inside an encapsulating section.
  image::Volume volume{
      .files = {
          {.name = guidN(1), .type = EFI_FV_FILETYPE_PEIM, .body = image::pe32Section(pe)},
          {.name = guidN(2),
           .type = EFI_FV_FILETYPE_PEIM,
           .attributes = FFS_ATTRIB_CHECKSUM,
           .body = image::sectionStream({image::peiDepexSection({0x06, 0x08}), image::teSection(te)})},
          {.name = guidN(3), .type = EFI_FV_FILETYPE_PEIM, .body = image::pe32Section(pe), .rebase = false},
          {.name = guidN(4), .type = EFI_FV_FILETYPE_PEIM, .body = image::uncompressedSection(image::pe32Section(pe))},
      }};
  image::FlashImage flash;
  const uint64_t at = 0xFFB00000;
  flash.placeVolume(at, volume);
  image::VolumeInfo read = image::readVolume(image::ByteView(flash.bytes()).subspan(at - flash.base()));
  ASSERT_EQ(read.files.size(), 4u);
  // Rebasing changes file contents, so the data checksum requested for the second file holds only
  // if it is computed over the rebased bytes.
  for (const auto &file : read.files) EXPECT_TRUE(file.data_checksum_ok);

  auto parsed = [&](const EFI_GUID &name) {
    const auto &sections = image::findFile(read, name)->sections;
    // For the fourth file the search must descend into the encapsulating section to find the
    // image.
    const image::SectionInfo *section = image::findSection(sections, EFI_SECTION_PE32);
    if (section == nullptr) section = image::findSection(sections, EFI_SECTION_TE);
    return image::parsePeImage(section->data);
  };
  EXPECT_EQ(parsed(guidN(1)).image_base, imageAddress(at, read, guidN(1)));
  image::PeImage te_image = parsed(guidN(2));
  EXPECT_EQ(te_image.image_base, imageAddress(at, read, guidN(2)) - te_image.stripped_size + 40)
      << "RVA 0 of a TE image lies StrippedSize - 40 before its header";
  EXPECT_EQ(parsed(guidN(3)).image_base, linked) << "rebase = false";
  EXPECT_EQ(parsed(guidN(4)).image_base, linked) << "an encapsulated image does not run in place";
}

TEST(Flash, RebasedModuleRunsInPlaceOnTheBoard) {
  REQUIRE_TINY_MODULE();
  // The module's entry point reads a global through an absolute pointer:
  // it returns 43 only if that pointer was relocated to the flash copy.
  using EntryPoint = int(__attribute__((ms_abi)) *)(void *, void *);
  Bytes pe = image::executeInPlaceLayout(tinyModule());
  Bytes te = image::convertToTe(pe);
  image::Volume volume{
      .files = {{.name = guidN(1), .type = EFI_FV_FILETYPE_PEIM, .body = image::pe32Section(pe), .image_alignment = 64},
                {.name = guidN(2), .type = EFI_FV_FILETYPE_PEIM, .body = image::teSection(te), .image_alignment = 64}}};
  image::FlashImage flash;
  const uint64_t at = 0xFFA80000;
  flash.placeVolume(at, volume);
  // Must precede the calls below, which use flash addresses directly as function pointers.
  board::Board::instance().loadFlash(flash.bytes());
  image::VolumeInfo read = image::readVolume(image::ByteView(flash.bytes()).subspan(at - flash.base()));
  for (uint32_t n : {1u, 2u}) {
    SCOPED_TRACE(n == 1 ? "PE32" : "TE");
    const uint64_t image_at = imageAddress(at, read, guidN(n));
    image::PeImage image = image::parsePeImage(image::findFile(read, guidN(n))->sections.back().data);
    // In the PE32 file an RVA is also the distance from the image's first byte. The TE has lost
    // its first headers, so its entry is nearer: with StrippedSize 0x200, RVA 0x1000 lies 0xE28
    // bytes in.
    const uint64_t entry = n == 1 ? image_at + image.entry_rva : image_at + image.entry_rva - image.stripped_size + 40;
    auto call = reinterpret_cast<EntryPoint>(static_cast<uintptr_t>(entry));
    // Neither argument is a usable pointer, so the entry point must not dereference them.
    EXPECT_EQ(call(reinterpret_cast<void *>(1), nullptr), 43);
  }
}

TEST(Flash, ImageAlignmentAlignsTheImageBase) {
  REQUIRE_TINY_MODULE();
  Bytes pe = image::executeInPlaceLayout(tinyModule());
  Bytes te = image::convertToTe(pe);
  for (uint32_t alignment : {8u, 64u, 4096u}) {
    for (bool as_te : {false, true}) {
      SCOPED_TRACE(testing::Message() << alignment << (as_te ? " TE" : " PE32"));
      // The 3-byte raw file in front shifts the second file, so that alignment must come from
      // padding and not from being first.
      image::Volume volume{.name = guidN(7),
                           .files = {{.name = guidN(1), .body = image::rawSection({1, 2, 3})},
                                     {.name = guidN(2),
                                      .type = EFI_FV_FILETYPE_PEIM,
                                      .body = as_te ? image::teSection(te) : image::pe32Section(pe),
                                      .image_alignment = alignment}}};
      // A multiple of all three alignments, so the result depends on the image's place within the
      // volume.
      const uint64_t at = 0xFFC00000;
      Bytes bytes = image::buildVolume(volume, at);
      image::VolumeInfo read = image::readVolume(bytes);
      const image::FileInfo *file = image::findFile(read, guidN(2));
      ASSERT_NE(file, nullptr);
      const image::SectionInfo *section = image::findSection(file->sections, as_te ? EFI_SECTION_TE : EFI_SECTION_PE32);
      ASSERT_NE(section, nullptr);
      image::PeImage image = image::parsePeImage(section->data);
      // For a TE this is the address of RVA 0, not of its header, so the header itself may lie at
      // an unaligned address.
      EXPECT_EQ(image.image_base % alignment, 0u);
    }
  }
}

TEST(Flash, BrokenImagesAreReportedUnlessLeftAlone) {
  // Holds one relocation of type 5, which the rebase cannot apply.
  Bytes junk = image_test::SyntheticPe{.relocations = {5 << 12}}.build();
  image::Volume volume{.files = {{.name = guidN(1), .type = EFI_FV_FILETYPE_PEIM, .body = image::pe32Section(junk)}}};
  EXPECT_THROW(image::buildVolume(volume, 0xFFA00000), image::ImageError);
  // The same bytes are now accepted: with rebasing off, the relocation is not applied and so
  // cannot fail.
  volume.files[0].rebase = false;
  EXPECT_NO_THROW(image::buildVolume(volume, 0xFFA00000));
}

}  // namespace
