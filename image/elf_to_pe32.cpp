/*
 * Converts in stages: groupSections gathers the loaded ELF sections into address-ordered runs,
 * relocationTargets checks the relocations against those runs, baseRelocationBlocks encodes them,
 * and convertElfToPe32 builds the headers and copies the contents. An ELF address serves both as
 * RVA and as file offset, so no section moves and no word in the contents is patched. The groups
 * point into the ElfFile's section list, so that object must live until the copy at the end. The
 * layout, relocation and entry point checks run before the output buffer is allocated.
 */
#include "image/elf_to_pe32.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "image/byte_order.h"
#include "image/elf_reader.h"
#include "image/hex_text.h"

namespace image {

namespace {

constexpr uint16_t kCharacteristics = 0x0002 /* executable */ | 0x0004 /* no line numbers */ |
                                      0x0008 /* no local symbols */ | 0x0100 /* 32-bit machine */;
constexpr uint32_t kCodeSection = 0x60000020;           // code, execute, read
constexpr uint32_t kDataSection = 0xC0000040;           // initialised data, read, write
constexpr uint32_t kUninitialisedSection = 0xC0000080;  // uninitialised data, read, write
constexpr uint32_t kRelocSection = 0x42000040;          // initialised data, discardable, read
// Set by the base relocation format, whatever section alignment the image uses.
constexpr uint32_t kPageSize = 0x1000;

// What the dynamic link leaves in the loaded part of the file for a loader
// that this image never has.
bool isDynamicLinkSection(const ElfSection &section) {
  // Dropping SHT_REL sections here loses nothing: relocationTargets reads their entries through
  // the ElfFile, not through the groups.
  switch (section.type) {
    case SHT_REL:
    case SHT_RELA:
    case SHT_DYNAMIC:
    case SHT_DYNSYM:
    case SHT_HASH:
    case SHT_GNU_HASH:
    case SHT_STRTAB:
    case SHT_NOTE:
    case SHT_GNU_versym:
    case SHT_GNU_verdef:
    case SHT_GNU_verneed: return true;
    // .interp is plain SHT_PROGBITS, so only its name tells it from program data.
    default: return section.name == ".interp";
  }
}

// A run of ELF sections of one kind, which becomes one PE section.
struct Group {
  bool code = false;
  uint32_t start = 0;
  uint32_t end = 0;       // end of its last section
  uint32_t data_end = 0;  // end of its last section with contents, or start
  // Pointers into ElfFile::sections(), in address order.
  std::vector<const ElfSection *> sections;
};

// Filters and sorts the sections, then walks them once, extending the last group or opening a new
// one. The result is never empty, is sorted by address and has no overlaps; callers use front()
// and back() without a check and rely on all three.
std::vector<Group> groupSections(const ElfFile &elf, uint32_t alignment) {
  std::vector<const ElfSection *> loaded;
  for (const ElfSection &section : elf.sections()) {
    // Without SHF_ALLOC a section (symbols, debug data) takes no part in the running program. An
    // empty one is dropped so that it can neither open a group nor split a run.
    if ((section.flags & SHF_ALLOC) != 0 && section.size != 0 && !isDynamicLinkSection(section)) {
      loaded.push_back(&section);
    }
  }
  if (loaded.empty()) throw ImageError("the ELF file loads no code or data");
  std::sort(loaded.begin(), loaded.end(),
            [](const ElfSection *a, const ElfSection *b) { return a->address < b->address; });

  std::vector<Group> groups;
  for (const ElfSection *section : loaded) {
    // An image is placed by its section alignment, so a section that needs more could end up
    // misaligned although its link address is right.
    if (section->alignment > alignment) {
      throw ImageError("ELF section " + section->name + " asks for " + std::to_string(section->alignment) +
                       "-byte alignment, more than the image's section alignment " + std::to_string(alignment));
    }
    // Added in 64 bits so that a wrap shows: 0xFFFFFF00 + 0x200 gives 0x100000100 and is refused.
    // An end of exactly 4 GiB is refused too, since Group::end could not hold it.
    uint64_t end = uint64_t{section->address} + section->size;
    if (end > 0xFFFFFFFFull) throw ImageError("ELF section " + section->name + " ends beyond 4 GiB");
    // The sort makes this one comparison enough: the last group's end is the end of the section
    // just before.
    if (!groups.empty() && section->address < groups.back().end) {
      throw ImageError("ELF section " + section->name + " overlaps the section before it");
    }
    const bool code = (section->flags & SHF_EXECINSTR) != 0;
    // Only the executable flag splits runs, so read-only and writable data share a writable .data
    // section. Text, rodata, data, text gives three groups. Only the section that opens a group
    // must be aligned, because only its address goes into a PE header.
    if (groups.empty() || groups.back().code != code) {
      if (section->address % alignment != 0) {
        throw ImageError("ELF section " + section->name + " at " + hexText(section->address) +
                         " starts a PE section but is not aligned to " + std::to_string(alignment));
      }
      groups.push_back({code, section->address, section->address, section->address, {}});
    }
    Group &group = groups.back();
    group.end = static_cast<uint32_t>(end);
    // With .data at 0x1000..0x1100 and .bss up to 0x1400, end becomes 0x1400 and data_end stays
    // 0x1100. A later section with contents moves data_end past the .bss, which then takes up zero
    // bytes in the file.
    if (section->type != SHT_NOBITS) group.data_end = group.end;
    group.sections.push_back(section);
  }
  return groups;
}

// The HIGHLOW base relocations, one per R_386_RELATIVE, sorted.
std::vector<uint32_t> relocationTargets(const ElfFile &elf, const std::vector<Group> &groups) {
  std::vector<uint32_t> targets;
  for (const ElfRelocation &relocation : elf.loadedRelocations()) {
    if (relocation.type == R_386_NONE) continue;
    // R_386_RELATIVE adds the load base to the word in place, which is just what HIGHLOW does. A
    // type that needs a symbol's value has no counterpart in a PE base relocation.
    if (relocation.type != R_386_RELATIVE || !relocation.symbol.empty()) {
      throw ImageError("relocation of type " + std::to_string(relocation.type) + " at " + hexText(relocation.offset) +
                       (relocation.symbol.empty() ? std::string() : " against " + relocation.symbol) +
                       " cannot be expressed as a base relocation: link the image position-independent, with"
                       " everything it uses defined");
    }
    // The whole 4-byte word must have contents in the file: with data_end 0x1100, offset 0x10FC
    // passes and 0x10FD does not. The 64-bit sum keeps an offset near 4 GiB from wrapping into
    // range.
    const bool inside = std::any_of(groups.begin(), groups.end(), [&](const Group &group) {
      return relocation.offset >= group.start && uint64_t{relocation.offset} + 4 <= group.data_end;
    });
    if (!inside) throw ImageError("relocation at " + hexText(relocation.offset) + " lies outside the image's contents");
    targets.push_back(relocation.offset);
  }
  std::sort(targets.begin(), targets.end());
  // A repeated entry would make the loader add the load offset to the same word twice. unique only
  // drops neighbours, so it needs the sort above.
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  return targets;
}

// Blocks of one 4 KiB page each, padded to a multiple of 4 bytes.
Bytes baseRelocationBlocks(const std::vector<uint32_t> &targets) {
  std::map<uint32_t, std::vector<uint16_t>> pages;
  for (uint32_t rva : targets) {
    // The type goes in the top 4 bits and the offset within the page in the low 12: RVA 0x1234
    // goes to page 0x1000 as entry 0x3234. The map keeps the pages in ascending order.
    pages[rva & ~(kPageSize - 1)].push_back(
        static_cast<uint16_t>((EFI_IMAGE_REL_BASED_HIGHLOW << 12) | (rva & (kPageSize - 1))));
  }
  Bytes out;
  for (auto &[page, entries] : pages) {
    // An ABSOLUTE entry is a no-op for loaders and serves as padding. Three targets in a page
    // become four entries, a block of 8 + 2 * 4 = 16 bytes; the block size must count the padding,
    // as readers step to the next block by it.
    if (entries.size() % 2 != 0) entries.push_back(EFI_IMAGE_REL_BASED_ABSOLUTE << 12);
    EFI_IMAGE_BASE_RELOCATION block{page,
                                    static_cast<uint32_t>(sizeof(EFI_IMAGE_BASE_RELOCATION) + 2 * entries.size())};
    append(out, recordBytes(block));
    for (uint16_t entry : entries) appendLe(out, entry);
  }
  return out;
}

EFI_IMAGE_SECTION_HEADER sectionHeader(const char *name, uint32_t address, uint32_t virtual_size, uint32_t raw_size,
                                       uint32_t characteristics) {
  EFI_IMAGE_SECTION_HEADER header{};
  // strncpy fills the rest of the field with zeros and would leave an 8-character name
  // unterminated, as the PE format allows.
  std::strncpy(reinterpret_cast<char *>(header.Name), name, sizeof(header.Name));
  header.VirtualSize = virtual_size;
  header.VirtualAddress = address;
  header.SizeOfRawData = raw_size;
  // A section without file contents gets offset 0, so it adds nothing to the file size computed
  // later.
  header.PointerToRawData = raw_size != 0 ? address : 0;
  header.Characteristics = characteristics;
  return header;
}

}  // namespace

Bytes convertElfToPe32(ByteView bytes, const Pe32Options &options) {
  const uint32_t alignment = options.section_alignment;
  // Zero needs its own test: 0 & (0 - 1) is 0 and would pass the second one, and groupSections
  // takes remainders by this value.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
    throw ImageError("section alignment " + std::to_string(alignment) + " is not a power of two");
  }
  ElfFile elf(bytes);
  if (elf.type() != ET_DYN) {
    throw ImageError("the ELF file is not position-independent (type " + std::to_string(elf.type()) +
                     "): link it with -static-pie, so that its relocations name every absolute address");
  }
  std::vector<Group> groups = groupSections(elf, alignment);
  std::vector<uint32_t> targets = relocationTargets(elf, groups);
  Bytes relocations = baseRelocationBlocks(targets);

  std::vector<EFI_IMAGE_SECTION_HEADER> sections;
  EFI_IMAGE_OPTIONAL_HEADER32 optional{};
  for (const Group &group : groups) {
    // Contents of 0x1000..0x1105 at alignment 0x40 give a raw size of 0x140 against a virtual size
    // of at least 0x105. The padding cannot reach the next group, whose start is itself a multiple
    // of the alignment.
    uint32_t raw = static_cast<uint32_t>(alignUp(group.data_end - group.start, alignment));
    uint32_t characteristics = group.code ? kCodeSection : raw != 0 ? kDataSection : kUninitialisedSection;
    sections.push_back(
        sectionHeader(group.code ? ".text" : ".data", group.start, group.end - group.start, raw, characteristics));
    if (group.code) {
      optional.SizeOfCode += raw;
      // 0 stands for not yet set, so the lowest group wins. A group really at 0 is refused below,
      // where the headers need that room.
      if (optional.BaseOfCode == 0) optional.BaseOfCode = group.start;
    } else {
      optional.SizeOfInitializedData += raw;
      optional.SizeOfUninitializedData += group.end - group.data_end;
      if (optional.BaseOfData == 0) optional.BaseOfData = group.start;
    }
  }
  // .reloc has no ELF address of its own, so it goes at the first aligned address after the last
  // group.
  uint32_t image_end = static_cast<uint32_t>(alignUp(groups.back().end, alignment));
  if (!relocations.empty()) {
    uint32_t raw = static_cast<uint32_t>(alignUp(relocations.size(), alignment));
    sections.push_back(
        sectionHeader(".reloc", image_end, static_cast<uint32_t>(relocations.size()), raw, kRelocSection));
    optional.SizeOfInitializedData += raw;
    // The directory gives the exact byte count, not the padded raw size; otherwise the zero
    // padding would be read as another block.
    optional.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC] = {image_end,
                                                                   static_cast<uint32_t>(relocations.size())};
    image_end += raw;
  }

  constexpr uint32_t kNtHeadersOffset = sizeof(EFI_IMAGE_DOS_HEADER);
  const uint32_t headers_end =
      kNtHeadersOffset + sizeof(EFI_IMAGE_NT_HEADERS32) + sections.size() * sizeof(EFI_IMAGE_SECTION_HEADER);
  const uint32_t size_of_headers = static_cast<uint32_t>(alignUp(headers_end, alignment));
  // With three sections the headers take 64 + 248 + 3 * 40 = 432 bytes, 448 after rounding to
  // 0x40. Since contents are copied to their own addresses, this check also keeps them from
  // overwriting the headers.
  if (groups.front().start < size_of_headers) {
    throw ImageError("the first ELF section lies at " + hexText(groups.front().start) + ", below the " +
                     std::to_string(size_of_headers) + " bytes the PE headers need: link the image above them");
  }
  const bool entry_in_code = std::any_of(groups.begin(), groups.end(), [&](const Group &group) {
    return group.code && elf.entry() >= group.start && elf.entry() < group.end;
  });
  if (!entry_in_code) throw ImageError("the entry point " + hexText(elf.entry()) + " lies in no code section");

  optional.Magic = EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC;
  optional.AddressOfEntryPoint = elf.entry();
  // The file is linked at 0, so its words already hold RVAs and the relocation offset equals the
  // load address: a word 0x1234 in an image loaded at 0xFFE00000 becomes 0xFFE01234.
  optional.ImageBase = 0;
  optional.SectionAlignment = alignment;
  optional.FileAlignment = alignment;
  optional.SizeOfImage = image_end;
  optional.SizeOfHeaders = size_of_headers;
  optional.Subsystem = options.subsystem;
  optional.NumberOfRvaAndSizes = EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES;

  EFI_IMAGE_DOS_HEADER dos{};
  dos.e_magic = EFI_IMAGE_DOS_SIGNATURE;
  dos.e_lfanew = kNtHeadersOffset;
  EFI_IMAGE_NT_HEADERS32 nt{};
  nt.Signature = EFI_IMAGE_NT_SIGNATURE;
  nt.FileHeader.Machine = IMAGE_FILE_MACHINE_I386;
  nt.FileHeader.NumberOfSections = static_cast<uint16_t>(sections.size());
  nt.FileHeader.SizeOfOptionalHeader = sizeof(EFI_IMAGE_OPTIONAL_HEADER32);
  nt.FileHeader.Characteristics = kCharacteristics;
  // Copies the structure, so every field of optional must be set before this point.
  nt.OptionalHeader = optional;

  uint32_t file_size = size_of_headers;
  for (const EFI_IMAGE_SECTION_HEADER &section : sections) {
    file_size = std::max(file_size, section.PointerToRawData + section.SizeOfRawData);
  }
  Bytes out(file_size, 0);
  std::memcpy(out.data(), &dos, sizeof(dos));
  std::memcpy(out.data() + kNtHeadersOffset, &nt, sizeof(nt));
  std::memcpy(out.data() + kNtHeadersOffset + sizeof(nt), sections.data(),
              sections.size() * sizeof(EFI_IMAGE_SECTION_HEADER));
  for (const Group &group : groups) {
    for (const ElfSection *section : group.sections) {
      // The buffer starts out zeroed, so NOBITS sections that lie between contents need no copy.
      if (section->type == SHT_NOBITS) continue;
      ByteView contents = elf.contents(*section);
      std::copy(contents.begin(), contents.end(), out.begin() + section->address);
    }
  }
  if (!relocations.empty()) {
    // .reloc was pushed last, and only when there are relocations, so back() is its header under
    // this condition.
    std::copy(relocations.begin(), relocations.end(), out.begin() + sections.back().PointerToRawData);
  }
  return out;
}

}  // namespace image
