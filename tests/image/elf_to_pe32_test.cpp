/*
 * Converts a 32-bit position-independent ELF program to a PE32 image and compares the parsed
 * result with what the ELF reader says of the same bytes: header fields, section contents,
 * relocation targets and, after a rebase, the addresses stored in data. The table-driven suite
 * then patches a copy of that program, or passes unusual options, and expects an ImageError whose
 * text contains a given phrase. The program's bytes are shared by the tests as a const reference,
 * so patches and rebases work on their own vectors. A last test feeds in a program linked for a
 * fixed address.
 */
#include "image/elf_to_pe32.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "image/byte_order.h"
#include "image/elf_reader.h"
#include "image/image_rebase.h"
#include "image/pe_reader.h"

namespace {

using image::Bytes;

const Bytes &pieProgram() {
  // Being static, the bytes outlive every test, so a reader or view built over the returned
  // reference does not dangle.
  static const Bytes bytes = image::readFile(IMAGE_TEST_PIE_ELF);
  return bytes;
}

// The HIGHLOW targets of a PE image's relocation blocks; any other type
// but padding fails the test.
std::set<uint32_t> baseRelocations(const Bytes &pe) {
  image::PeImage parsed = image::parsePeImage(pe);
  std::set<uint32_t> targets;
  // The directory is given as an RVA while the loop walks file bytes, so it is translated first;
  // the image must hold its relocations in file data.
  uint32_t at = *parsed.fileOffsetOf(parsed.relocations.rva, parsed.relocations.size);
  const uint32_t end = at + parsed.relocations.size;
  while (at < end) {
    auto block = image::loadLe<EFI_IMAGE_BASE_RELOCATION>(pe.data() + at);
    EXPECT_GE(block.SizeOfBlock, sizeof(block));
    // SizeOfBlock counts the block header too, so the 16-bit entries run from behind the header to
    // the block's end.
    for (uint32_t entry = at + sizeof(block); entry < at + block.SizeOfBlock; entry += 2) {
      uint16_t value = image::loadLe<uint16_t>(pe.data() + entry);
      if (value >> 12 == EFI_IMAGE_REL_BASED_ABSOLUTE) continue;
      EXPECT_EQ(value >> 12, EFI_IMAGE_REL_BASED_HIGHLOW);
      // The top four bits are the type and the low twelve an offset into the block's page: entry
      // 0x3010 in a block at 0x1000 gives 0x1010.
      targets.insert(block.VirtualAddress + (value & 0xFFF));
    }
    at += block.SizeOfBlock;
  }
  return targets;
}

TEST(ElfToPe32, ProgramBecomesAPe32ImageWithItsSectionsAtTheirAddresses) {
  const Bytes pe = image::convertElfToPe32(pieProgram(), {.subsystem = EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION});
  image::ElfFile elf(pieProgram());
  image::PeImage parsed = image::parsePeImage(pe);
  EXPECT_FALSE(parsed.is_te);
  EXPECT_FALSE(parsed.is_pe32_plus);
  EXPECT_EQ(parsed.machine, IMAGE_FILE_MACHINE_I386);
  EXPECT_EQ(parsed.subsystem, EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION);
  EXPECT_EQ(parsed.entry_rva, elf.entry());
  // The options name no alignment, so 0x40 is what a caller gets without asking.
  EXPECT_EQ(parsed.section_alignment, 0x40u);
  EXPECT_EQ(parsed.file_alignment, parsed.section_alignment);
  EXPECT_EQ(parsed.characteristics & EFI_IMAGE_FILE_RELOCS_STRIPPED, 0);

  // Every loaded section with contents lies at its address, in the file as
  // in memory; the dynamic-linking ones are left out.
  for (const image::ElfSection &section : elf.sections()) {
    // The type test also drops SHT_NOBITS sections, which occupy memory but have no file bytes to
    // compare.
    if ((section.flags & SHF_ALLOC) == 0 || section.type != SHT_PROGBITS || section.size == 0) continue;
    // Fatal, because the memcmp below would otherwise read past the end of the image.
    ASSERT_LE(section.address + section.size, pe.size()) << section.name;
    image::ByteView contents = elf.contents(section);
    EXPECT_EQ(std::memcmp(pe.data() + section.address, contents.data(), contents.size()), 0) << section.name;
  }
  std::set<std::string> names;
  for (const image::PeSection &section : parsed.sections) {
    names.insert(section.name);
    // A section without raw data must have file offset 0, not its address.
    EXPECT_EQ(section.raw_offset, section.raw_size == 0 ? 0 : section.virtual_address) << section.name;
  }
  EXPECT_EQ(names, (std::set<std::string>{".text", ".data", ".reloc"}));
}

TEST(ElfToPe32, EveryRelativeRelocationBecomesAHighLowBaseRelocation) {
  const Bytes pe = image::convertElfToPe32(pieProgram());
  std::set<uint32_t> expected;
  for (const image::ElfRelocation &relocation : image::ElfFile(pieProgram()).loadedRelocations()) {
    ASSERT_EQ(relocation.type, static_cast<uint32_t>(R_386_RELATIVE));
    expected.insert(relocation.offset);
  }
  // Without this, a program with no relocations would pass by comparing two empty sets.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(baseRelocations(pe), expected);
}

// Rebased with the image tools, the constant table of function addresses
// names the functions where they now lie.
TEST(ElfToPe32, RebasedImageHoldsTheAddressesOfItsNewPlace) {
  Bytes pe = image::convertElfToPe32(pieProgram());
  image::ElfFile elf(pieProgram());
  constexpr uint32_t kBase = 0x00300000;
  image::rebaseImage(pe, kBase);
  EXPECT_EQ(image::parsePeImage(pe).image_base, kBase);
  auto symbol = [&](const char *name) {
    // Fatal assertions cannot be used in a lambda that returns a value, so a missing symbol is
    // recorded as a failure and counts as 0.
    std::optional<image::ElfSymbol> found = elf.findSymbol(name);
    EXPECT_TRUE(found.has_value()) << name;
    return found ? found->value : 0;
  };
  const uint32_t table = symbol("table");
  // The program's symbol values serve as RVAs: a function at 0x1000 must be stored as 0x00301000
  // after the move.
  EXPECT_EQ(image::loadLe<uint32_t>(pe.data() + table), kBase + symbol("first"));
  EXPECT_EQ(image::loadLe<uint32_t>(pe.data() + table + 4), kBase + symbol("second"));
  EXPECT_EQ(image::loadLe<uint32_t>(pe.data() + symbol("counter_pointer")), kBase + symbol("counter"));
}

// Patches of the position-independent program, each of which the converter
// must refuse with a message naming the problem.
struct RefusedCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  const char *name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*patch)(Bytes &elf);
  image::Pe32Options options;
  const char *message;
};

// The sections of the program as it stands before a patch.
std::vector<image::ElfSection> sectionsOf(const Bytes &elf) { return image::ElfFile(elf).sections(); }

void firstRelocationBecomes(Bytes &elf, uint32_t type, uint32_t symbol) {
  for (const image::ElfSection &section : sectionsOf(elf)) {
    if (section.type != SHT_REL) continue;
    // Only r_info changes, so the entry still points at a valid place and the refusal comes from
    // its type. Symbol 0 with R_386_32 packs to 0 << 8 | 1.
    image::storeLe<uint32_t>(elf.data() + section.offset + offsetof(Elf32_Rel, r_info), ELF32_R_INFO(symbol, type));
    return;
  }
  FAIL() << "the program has no relocations";
}

// The section header case leaves 8 bytes for a table whose entries take 40. The last two cases
// leave the program intact: 0x30 has two bits set, while 0x10000 is a power of two but coarser
// than the program's section addresses allow.
const RefusedCase kRefused[] = {
    {"NotElf", [](Bytes &elf) { elf[1] = 'X'; }, {}, "not an ELF file"},
    {"SixtyFourBit", [](Bytes &elf) { elf[EI_CLASS] = ELFCLASS64; }, {}, "not a 32-bit little-endian ELF file"},
    {"OtherMachine",
     [](Bytes &elf) { image::storeLe<uint16_t>(elf.data() + offsetof(Elf32_Ehdr, e_machine), EM_ARM); },
     {},
     "is not i386"},
    {"RelocationAgainstASymbol",
     [](Bytes &elf) { firstRelocationBecomes(elf, R_386_32, 0); },
     {},
     "cannot be expressed as a base relocation"},
    {"RelocationOutsideTheImage",
     [](Bytes &elf) {
       for (const image::ElfSection &section : sectionsOf(elf)) {
         // r_offset is the first field of Elf32_Rel, so this moves the target of the first entry
         // in each such section.
         if (section.type == SHT_REL) image::storeLe<uint32_t>(elf.data() + section.offset, 0x00F00000);
       }
     },
     {},
     "lies outside the image's contents"},
    {"SectionHeadersPastTheEnd",
     [](Bytes &elf) { image::storeLe<uint32_t>(elf.data() + offsetof(Elf32_Ehdr, e_shoff), elf.size() - 8); },
     {},
     "outside the"},
    {"EntryOutsideTheCode",
     [](Bytes &elf) { image::storeLe<uint32_t>(elf.data() + offsetof(Elf32_Ehdr, e_entry), 0x00F00000); },
     {},
     "lies in no code section"},
    {"AlignmentNotAPowerOfTwo", [](Bytes &) {}, {.section_alignment = 0x30}, "is not a power of two"},
    {"AlignmentBeyondTheSections", [](Bytes &) {}, {.section_alignment = 0x10000}, "is not aligned to"},
};

class ElfToPe32Refuses : public testing::TestWithParam<RefusedCase> {};

TEST_P(ElfToPe32Refuses, NamingTheProblem) {
  Bytes elf = pieProgram();
  GetParam().patch(elf);
  try {
    image::convertElfToPe32(elf, GetParam().options);
    // Reached only if nothing was thrown; an exception of another type escapes the handler and
    // fails the test as well.
    FAIL() << "converted";
  } catch (const image::ImageError &error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ElfToPe32Refuses, testing::ValuesIn(kRefused),
                         [](const testing::TestParamInfo<RefusedCase> &info) { return info.param.name; });

// Its absolute addresses are not all named by relocations.
TEST(ElfToPe32, ProgramLinkedForAFixedAddressIsRefused) {
  Bytes elf = image::readFile(IMAGE_TEST_EXEC_ELF);
  // Makes sure the refusal below is earned by a fixed-address program and not by some other input.
  ASSERT_EQ(image::ElfFile(elf).type(), ET_EXEC);
  try {
    image::convertElfToPe32(elf);
    FAIL() << "converted";
  } catch (const image::ImageError &error) {
    EXPECT_NE(std::string(error.what()).find("not position-independent"), std::string::npos) << error.what();
  }
}

}  // namespace
