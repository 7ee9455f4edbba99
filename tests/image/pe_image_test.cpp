// Parsing, TE conversion, in-place layout and rebasing of PE images, on
// the compiled tiny module and on hand-made PE32 images.
#include <gtest/gtest.h>

#include <cstring>

#include "image/byte_order.h"
#include "image/image_rebase.h"
#include "image/pe_layout.h"
#include "image/pe_reader.h"
#include "image/te_converter.h"
#include "tests/image/test_images.h"

namespace {

using image::Bytes;
using image_test::SyntheticPe;
using image_test::tinyModule;

// Offsets (in `bytes`) of the 64-bit words the module's relocations name.
std::vector<uint32_t> dir64Targets(const image::PeImage &pe, const Bytes &bytes) {
  std::vector<uint32_t> targets;
  // The directory must lie in file data, since the result is used without a check.
  uint32_t directory = *pe.fileOffsetOf(pe.relocations.rva, pe.relocations.size);
  for (uint32_t block = directory; block < directory + pe.relocations.size;) {
    uint32_t page = image::loadLe<uint32_t>(&bytes[block]);
    uint32_t size = image::loadLe<uint32_t>(&bytes[block + 4]);
    // Each block opens with a 4-byte page RVA and a 4-byte size that counts these 8 bytes too;
    // 16-bit entries fill the rest.
    for (uint32_t at = block + 8; at < block + size; at += 2) {
      uint16_t entry = image::loadLe<uint16_t>(&bytes[at]);
      // Entry 0xA010 in a block for page 0x2000 names the eight bytes at RVA 0x2010. Other types
      // are passed over here; the rebase test still notices if one of them changes a byte.
      if (entry >> 12 == EFI_IMAGE_REL_BASED_DIR64) targets.push_back(*pe.fileOffsetOf(page + (entry & 0xFFF), 8));
    }
    block += size;
  }
  return targets;
}

TEST(PeImage, ParsesTheCompiledModule) {
  REQUIRE_TINY_MODULE();
  image::PeImage pe = image::parsePeImage(tinyModule());
  EXPECT_FALSE(pe.is_te);
  EXPECT_TRUE(pe.is_pe32_plus);
  EXPECT_EQ(pe.machine, IMAGE_FILE_MACHINE_X64);
  EXPECT_EQ(pe.subsystem, EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);
  // The 32-bit word at 0x3C of the DOS header gives the offset of the PE signature.
  EXPECT_EQ(pe.pe_offset, image::loadLe<uint32_t>(&tinyModule()[0x3C]));
  EXPECT_NE(pe.relocations.size, 0u);
  // The rebase test needs pointers that move; without this it could pass on a module that has
  // none.
  EXPECT_FALSE(dir64Targets(pe, tinyModule()).empty());
  auto codeview = image::findCodeView(pe, tinyModule());
  ASSERT_TRUE(codeview);
  EXPECT_EQ(codeview->signature, "RSDS");
}

TEST(TeConverter, StripsTheHeadersAndKeepsEverythingElse) {
  REQUIRE_TINY_MODULE();
  const Bytes &pe_bytes = tinyModule();
  image::PeImage pe = image::parsePeImage(pe_bytes);
  Bytes te_bytes = image::convertToTe(pe_bytes);
  EFI_TE_IMAGE_HEADER te;
  std::memcpy(&te, te_bytes.data(), sizeof(te));
  // Everything up to the section table is dropped: the DOS part, the PE signature, the file header
  // and the optional header.
  const uint32_t stripped = pe.optional_header_offset + pe.size_of_optional_header;
  EXPECT_EQ(te.Signature, EFI_TE_IMAGE_HEADER_SIGNATURE);
  EXPECT_EQ(te.StrippedSize, stripped);
  EXPECT_EQ(te.Machine, pe.machine);
  EXPECT_EQ(te.Subsystem, pe.subsystem);
  EXPECT_EQ(te.NumberOfSections, pe.sections.size());
  EXPECT_EQ(te.AddressOfEntryPoint, pe.entry_rva);
  EXPECT_EQ(te.BaseOfCode, pe.base_of_code);
  EXPECT_EQ(te.ImageBase, pe.image_base);
  // A TE header keeps just two data directories, relocations first and debug second.
  EXPECT_EQ(te.DataDirectory[0].VirtualAddress, pe.relocations.rva);
  EXPECT_EQ(te.DataDirectory[0].Size, pe.relocations.size);
  EXPECT_EQ(te.DataDirectory[1].VirtualAddress, pe.debug.rva);
  EXPECT_EQ(te.DataDirectory[1].Size, pe.debug.size);
  // Section headers follow the TE header; everything from them on is the PE's.
  ASSERT_EQ(te_bytes.size(), pe_bytes.size() - stripped + 40);
  EXPECT_TRUE(std::equal(te_bytes.begin() + 40, te_bytes.end(), pe_bytes.begin() + stripped));

  // The TE address rule: an RVA's bytes sit StrippedSize - 40 earlier.
  image::PeImage parsed = image::parsePeImage(te_bytes);
  ASSERT_TRUE(parsed.is_te);
  for (const image::PeSection &section : pe.sections) {
    // A section without raw data has no bytes in the file, hence no offset to compare.
    if (section.raw_size == 0) continue;
    // With a stripped size of 0x188, data at 0x400 in the PE moves to 0x400 - 0x188 + 40 = 0x2A0.
    EXPECT_EQ(*parsed.fileOffsetOf(section.virtual_address), section.raw_offset - stripped + 40) << section.name;
  }
  auto codeview = image::findCodeView(parsed, te_bytes);
  ASSERT_TRUE(codeview);
  EXPECT_EQ(codeview->signature, "RSDS");
  // A TE is not accepted as input, so a second conversion is an error and not a no-op.
  EXPECT_THROW(image::convertToTe(te_bytes), image::ImageError);
}

TEST(PeLayout, PutsEachSectionAtItsRva) {
  REQUIRE_TINY_MODULE();
  const Bytes &original = tinyModule();
  image::PeImage before = image::parsePeImage(original);
  Bytes laid = image::executeInPlaceLayout(original);
  image::PeImage after = image::parsePeImage(laid);
  ASSERT_EQ(after.sections.size(), before.sections.size());
  for (size_t i = 0; i < before.sections.size(); ++i) {
    const auto &old_section = before.sections[i];
    const auto &new_section = after.sections[i];
    SCOPED_TRACE(old_section.name);
    EXPECT_EQ(new_section.raw_offset, new_section.virtual_address);
    // The raw data must cover the whole virtual size, because no loader will zero the tail of an
    // image that runs in place.
    EXPECT_GE(new_section.raw_size, old_section.virtual_size);
    // The debug directory's file offsets change; they are checked below.
    if (before.debug.rva >= old_section.virtual_address &&
        before.debug.rva < old_section.virtual_address + old_section.virtual_size) {
      continue;
    }
    // Raw data beyond the virtual size is file padding, and memory beyond the raw data has no
    // source bytes. With 0x200 raw and 0x150 virtual, 0x150 bytes are compared.
    uint32_t n = std::min(old_section.raw_size, old_section.virtual_size);
    EXPECT_TRUE(std::equal(original.begin() + old_section.raw_offset, original.begin() + old_section.raw_offset + n,
                           laid.begin() + new_section.virtual_address));
  }
  auto codeview = image::findCodeView(after, laid);
  ASSERT_TRUE(codeview);
  // The debug entry records both an RVA and a file offset, so moving the sections must update the
  // offset; in this layout the two are equal.
  EXPECT_EQ(codeview->record_offset, codeview->record_rva);
  EXPECT_EQ(codeview->signature, "RSDS");
  EXPECT_EQ(image::executeInPlaceLayout(laid), laid) << "a laid-out image comes back unchanged";

  // Laid out, then TE: RVA r lies at r - StrippedSize + 40, as the core runs it.
  Bytes te = image::convertToTe(laid);
  image::PeImage te_image = image::parsePeImage(te);
  for (const auto &section : te_image.sections) {
    EXPECT_EQ(*te_image.fileOffsetOf(section.virtual_address), section.virtual_address - te_image.stripped_size + 40);
  }
}

TEST(Rebase, TheModuleMovesByItsRelocationsOnly) {
  REQUIRE_TINY_MODULE();
  for (bool as_te : {false, true}) {
    SCOPED_TRACE(as_te ? "TE" : "PE32+");
    Bytes original = image::executeInPlaceLayout(tinyModule());
    // Layout comes before conversion, so the TE inherits sections that already lie at their RVAs.
    if (as_te) original = image::convertToTe(original);
    image::PeImage pe = image::parsePeImage(original);
    const uint64_t address = 0xFFA12340;
    // rebaseImage takes the address of the image's first byte, while the base is the address of
    // RVA 0. For a TE with StrippedSize 0x188 at 0xFFA12340 the base is 0xFFA121E0.
    const uint64_t new_base = as_te ? address - pe.stripped_size + 40 : address;
    Bytes moved = original;
    image::rebaseImage(moved, address);
    image::PeImage after = image::parsePeImage(moved);
    EXPECT_EQ(after.image_base, new_base);

    // Marks the bytes a rebase may change: eight for each relocation target and eight for the
    // ImageBase field. All others must match the original.
    std::vector<bool> expected_change(original.size(), false);
    for (uint32_t target : dir64Targets(pe, original)) {
      // The difference is taken in unsigned 64-bit arithmetic, so it also comes out right when the
      // new base is below the old one.
      EXPECT_EQ(image::loadLe<uint64_t>(&moved[target]),
                image::loadLe<uint64_t>(&original[target]) + (new_base - pe.image_base));
      std::fill_n(expected_change.begin() + target, 8, true);
    }
    std::fill_n(expected_change.begin() + pe.image_base_offset, 8, true);
    for (size_t i = 0; i < original.size(); ++i) {
      if (!expected_change[i]) {
        ASSERT_EQ(moved[i], original[i]) << "byte " << i << " changed";
      }
    }
    Bytes again = moved;
    image::rebaseImage(again, address);
    EXPECT_EQ(again, moved) << "rebasing to the same place changes nothing";
  }
}

TEST(Rebase, RelocationTypesOnAHandMadeImage) {
  // High-low adds the whole distance: 0x00401234 + 0x12345000 = 0x12746234. High adds its upper
  // half to a 16-bit word, 0x0040 + 0x1234 = 0x1274, and low its lower half, 0x1000 + 0x5000 =
  // 0x6000; both leave the 0xAAAA beside the word alone. Absolute changes nothing.
  struct Case {
    const char *name;
    uint16_t type;
    uint32_t initial;
    uint32_t new_base;
    uint32_t expected;  // the 32-bit word at the target afterwards
  };
  // Image linked at 0x00400000; moves by +0x12345000 or -0x00001000.
  const Case cases[] = {
      {"high-low", EFI_IMAGE_REL_BASED_HIGHLOW, 0x00401234, 0x12745000, 0x12746234},
      {"high", EFI_IMAGE_REL_BASED_HIGH, 0xAAAA0040, 0x12745000, 0xAAAA1274},
      {"low", EFI_IMAGE_REL_BASED_LOW, 0xAAAA1000, 0x12745000, 0xAAAA6000},
      {"high-low downwards", EFI_IMAGE_REL_BASED_HIGHLOW, 0x00401234, 0x003FF000, 0x00400234},
      {"absolute", EFI_IMAGE_REL_BASED_ABSOLUTE, 0x00401234, 0x12745000, 0x00401234},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The type goes in the top four bits and 0x010 is the offset within the page, so the word
    // tested is the one at kDataRva + 0x10.
    SyntheticPe pe{.relocations = {static_cast<uint16_t>(c.type << 12 | 0x010)}};
    Bytes bytes = pe.build();
    image::storeLe<uint32_t>(&bytes[SyntheticPe::kDataRva + 0x10], c.initial);
    image::rebaseImage(bytes, c.new_base);
    EXPECT_EQ(image::loadLe<uint32_t>(&bytes[SyntheticPe::kDataRva + 0x10]), c.expected);
    // The header's base changes in all cases, even when the only entry is padding.
    EXPECT_EQ(image::parsePeImage(bytes).image_base, c.new_base);
  }
}

TEST(Rebase, BadRelocationsFailAndLeaveTheImageAlone) {
  // Applied before the bad entry is met, unless the failure leaves all alone.
  constexpr uint16_t kGood = EFI_IMAGE_REL_BASED_HIGHLOW << 12 | 0x20;
  struct Case {
    const char *name;
    SyntheticPe pe;
    // Must occur in the error text, so a case cannot pass by failing for another reason.
    const char *message_part;
  };
  // High-adjust is followed by 0 because that type takes the next entry as its parameter. The
  // 8-byte target at 0xFFC would end at 0x1004, past its page. The overridden block sizes are one
  // far too large for the directory and one below the 8-byte header.
  const Case cases[] = {
      {"high-adjust", {.relocations = {kGood, EFI_IMAGE_REL_BASED_HIGHADJ << 12, 0}}, "type 4"},
      {"undefined type", {.relocations = {kGood, 5 << 12}}, "type 5"},
      {"target past the data", {.relocations = {kGood, EFI_IMAGE_REL_BASED_DIR64 << 12 | 0xFFC}}, "outside the image"},
      {"block past its directory", {.relocations = {0}, .block_size_override = 0x100}, "outside its directory"},
      {"block smaller than its header", {.relocations = {0}, .block_size_override = 4}, "outside its directory"},
      {"relocations stripped",
       {.characteristics = EFI_IMAGE_FILE_RELOCS_STRIPPED, .relocations = {EFI_IMAGE_REL_BASED_HIGHLOW << 12}},
       "stripped"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = c.pe.build();
    Bytes before = bytes;
    try {
      image::rebaseImage(bytes, 0x10000000);
      // Not fatal, so the remaining cases still run.
      ADD_FAILURE() << "rebased";
    } catch (const image::ImageError &error) {
      EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << error.what();
    }
    // In the first three cases a good entry precedes the bad one, so this holds only if that
    // change is undone or everything is checked before the first write.
    EXPECT_EQ(bytes, before);
  }
}

TEST(PeImage, MalformedHeadersAreErrors) {
  struct Case {
    const char *name;
    uint32_t offset;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"e_lfanew past the end", 0x3C, {0x00, 0x00, 0x01, 0x00}},
      {"e_lfanew near 4 GiB", 0x3C, {0xF0, 0xFF, 0xFF, 0xFF}},
      {"no PE signature", 0x40, {'P', 'X'}},
      {"optional header too short", 0x54, {0x10, 0x00}},
      {"optional header past the end", 0x54, {0xFF, 0xFF}},
      {"too many data directories", 0x58 + 92, {0x00, 0x01, 0x00, 0x00}},
      {"section table past the end", 0x46, {0xFF, 0x00}},
      {"section raw data past the end", 0x138 + 20, {0x00, 0xF0, 0xFF, 0x00}},
      {"section raw data wrapping", 0x138 + 16, {0x00, 0x00, 0x00, 0xFF}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = SyntheticPe{}.build();
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + c.offset);
    EXPECT_THROW(image::parsePeImage(bytes), image::ImageError);
    EXPECT_THROW(image::rebaseImage(bytes, 0x1000), image::ImageError);
  }
  EXPECT_THROW(image::parsePeImage(Bytes{'M'}), image::ImageError);
  // The machine decides the optional header's layout, as in the loader; the
  // magic only for other machines.
  Bytes magic = SyntheticPe{}.build();
  magic[0x58] = 0x07;
  EXPECT_FALSE(image::parsePeImage(magic).is_pe32_plus);
  magic[0x44] = 0xBC, magic[0x45] = 0x0E;  // EBC
  EXPECT_THROW(image::parsePeImage(magic), image::ImageError);
  Bytes te(40, 0);
  te[0] = 'V', te[1] = 'Z', te[4] = 200;  // 200 section headers, none there
  EXPECT_THROW(image::parsePeImage(te), image::ImageError);
}

TEST(PeImage, EveryTruncationOfTheModuleIsReadSafely) {
  REQUIRE_TINY_MODULE();
  const Bytes &module = tinyModule();
  for (bool as_te : {false, true}) {
    Bytes full = as_te ? image::convertToTe(module) : module;
    // Cuts at every length through the first 0x600 bytes, where the headers lie close together,
    // then at every 64th to keep the run short.
    for (size_t length = 0; length < full.size(); length += (length < 0x600 ? 1 : 64)) {
      Bytes cut(full.begin(), full.begin() + length);
      // Either outcome is accepted, since some cuts may still parse. The test fails on a crash or
      // on an exception of another type.
      try {
        image::PeImage pe = image::parsePeImage(cut);
        image::findCodeView(pe, cut);
        image::rebaseImage(cut, 0xFFB00000);
      } catch (const image::ImageError &) {
      }
    }
  }
}

}  // namespace
