/*
 * Reads sections, symbols and relocations from a 32-bit little-endian i386 ELF file held in
 * memory. The constructor checks the header and the file range of each section that has contents,
 * so later methods can slice sections without checking them against the file again. Symbols and
 * relocations are decoded afresh on each call, with names found through the sections' link fields.
 * Returned contents are views into the caller's bytes, which must outlive the object and those
 * views. Malformed input throws ImageError.
 */
#include "image/elf_reader.h"

#include <elf.h>

#include <cstring>

#include "image/byte_order.h"
#include "image/hex_text.h"

namespace image {

namespace {

// Subtracting after the first test avoids the wrap that offset + length could have. In 100 bytes,
// offset 90 with length 20 fails because 20 > 10.
bool fits(ByteView bytes, uint64_t offset, uint64_t length) {
  return offset <= bytes.size() && length <= bytes.size() - offset;
}

template <typename T>
T recordAt(ByteView bytes, uint64_t offset, const std::string &what) {
  if (!fits(bytes, offset, sizeof(T))) {
    throw ImageError("ELF " + what + " at " + hexText(offset) + " lies outside the " + std::to_string(bytes.size()) +
                     "-byte file");
  }
  T record;
  // Copied out because a record may start at an address not aligned for T.
  std::memcpy(&record, bytes.data() + offset, sizeof(T));
  return record;
}

// A NUL-terminated name inside a string table section.
std::string stringAt(ByteView table, uint32_t offset) {
  // An offset equal to the size is refused too, so the search below has at least one byte to look
  // at.
  if (offset >= table.size()) throw ImageError("ELF name offset " + hexText(offset) + " lies outside its string table");
  const uint8_t *begin = table.data() + offset;
  const void *end = std::memchr(begin, '\0', table.size() - offset);
  if (end == nullptr) throw ImageError("ELF name at " + hexText(offset) + " has no terminating NUL");
  return std::string(reinterpret_cast<const char *>(begin), static_cast<const uint8_t *>(end) - begin);
}

}  // namespace

ElfFile::ElfFile(ByteView bytes) : bytes_(bytes) {
  auto header = recordAt<Elf32_Ehdr>(bytes, 0, "header");
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) throw ImageError("not an ELF file");
  if (header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_ident[EI_DATA] != ELFDATA2LSB) {
    throw ImageError("not a 32-bit little-endian ELF file");
  }
  if (header.e_machine != EM_386) {
    throw ImageError("ELF machine " + std::to_string(header.e_machine) + " is not i386 (" + std::to_string(EM_386) +
                     ")");
  }
  // Without section headers the entry size does not matter, and the file simply has no sections.
  if (header.e_shnum != 0 && header.e_shentsize != sizeof(Elf32_Shdr)) {
    throw ImageError("ELF section headers of " + std::to_string(header.e_shentsize) + " bytes, not " +
                     std::to_string(sizeof(Elf32_Shdr)));
  }
  type_ = header.e_type;
  entry_ = header.e_entry;

  // The raw headers are gathered first because the section holding the names may come after
  // sections it names.
  std::vector<Elf32_Shdr> raw;
  for (uint32_t i = 0; i < header.e_shnum; ++i) {
    // Computed in 64 bits: in 32 bits, 0xFFFFFFF0 + 40 would wrap to 0x18 and pass the bounds
    // check.
    auto section = recordAt<Elf32_Shdr>(bytes, uint64_t{header.e_shoff} + uint64_t{i} * sizeof(Elf32_Shdr),
                                        "section header " + std::to_string(i));
    // A SHT_NOBITS section, such as .bss, takes no file space, so its size may exceed the file.
    if (section.sh_type != SHT_NOBITS && !fits(bytes, section.sh_offset, section.sh_size)) {
      throw ImageError("ELF section " + std::to_string(i) + " (" + hexText(section.sh_offset) + ", " +
                       std::to_string(section.sh_size) + " bytes) lies outside the file");
    }
    raw.push_back(section);
  }
  ByteView names;
  // With SHN_UNDEF there is no name table, and every section gets an empty name.
  if (header.e_shstrndx != SHN_UNDEF) {
    if (header.e_shstrndx >= raw.size()) throw ImageError("ELF section name table index is out of range");
    const Elf32_Shdr &table = raw[header.e_shstrndx];
    names = bytes.subspan(table.sh_offset, table.sh_size);
  }
  // File order is kept, including entry 0, because link fields and symbols refer to sections by
  // this index.
  for (const Elf32_Shdr &section : raw) {
    sections_.push_back({.name = names.empty() ? std::string() : stringAt(names, section.sh_name),
                         .type = section.sh_type,
                         .flags = section.sh_flags,
                         .address = section.sh_addr,
                         .offset = section.sh_offset,
                         .size = section.sh_size,
                         .link = section.sh_link,
                         .alignment = section.sh_addralign,
                         .entry_size = section.sh_entsize});
  }
}

ByteView ElfFile::contents(const ElfSection &section) const {
  // The constructor did not check the range of such a section, so it must not be sliced.
  if (section.type == SHT_NOBITS) throw ImageError("ELF section " + section.name + " has no contents in the file");
  return bytes_.subspan(section.offset, section.size);
}

// Returns the first match in file order, or null. The pointer refers into sections_ and is valid
// only as long as that vector.
const ElfSection *ElfFile::sectionOfType(uint32_t type) const {
  for (const ElfSection &section : sections_) {
    if (section.type == type) return &section;
  }
  return nullptr;
}

std::string ElfFile::symbolName(const ElfSection &symbol_table, uint32_t index) const {
  if (symbol_table.link >= sections_.size() || sections_[symbol_table.link].type != SHT_STRTAB) {
    throw ImageError("ELF symbol table " + symbol_table.name + " has no string table");
  }
  // The index is checked against the symbol table itself, so one past its end throws even when
  // more file follows.
  auto symbol = recordAt<Elf32_Sym>(contents(symbol_table), uint64_t{index} * sizeof(Elf32_Sym),
                                    "symbol " + std::to_string(index));
  return stringAt(contents(sections_[symbol_table.link]), symbol.st_name);
}

std::vector<ElfSymbol> ElfFile::readSymbols(const ElfSection &table) const {
  if (table.entry_size != sizeof(Elf32_Sym)) throw ImageError("ELF symbol table " + table.name + " has odd entries");
  std::vector<ElfSymbol> symbols;
  ByteView entries = contents(table);
  // The division drops an incomplete entry at the end. Entry 0, the reserved null symbol, is
  // included, so positions in the result equal ELF symbol indices.
  for (uint32_t i = 0; i < entries.size() / sizeof(Elf32_Sym); ++i) {
    auto symbol = recordAt<Elf32_Sym>(entries, uint64_t{i} * sizeof(Elf32_Sym), "symbol");
    symbols.push_back({symbolName(table, i), symbol.st_value, symbol.st_size, symbol.st_shndx});
  }
  return symbols;
}

std::vector<ElfSymbol> ElfFile::symbols() const {
  const ElfSection *table = sectionOfType(SHT_SYMTAB);
  // The dynamic symbols are a fallback for files without a full symbol table, such as stripped
  // ones.
  if (table == nullptr) table = sectionOfType(SHT_DYNSYM);
  return table == nullptr ? std::vector<ElfSymbol>{} : readSymbols(*table);
}

std::optional<ElfSymbol> ElfFile::findSymbol(const std::string &name) const {
  for (const ElfSymbol &symbol : symbols()) {
    // An undefined symbol is only a reference to a definition elsewhere, so it is passed over. Of
    // several definitions the first in table order wins.
    if (symbol.name == name && symbol.section != SHN_UNDEF) return symbol;
  }
  return std::nullopt;
}

ByteView ElfFile::symbolBytes(const ElfSymbol &symbol) const {
  // Special indices such as SHN_ABS (0xFFF1) normally fail the range test, as they name no real
  // section.
  if (symbol.section == SHN_UNDEF || symbol.section >= sections_.size()) {
    throw ImageError("symbol " + symbol.name + " lies in no section of the file");
  }
  const ElfSection &section = sections_[symbol.section];
  // In an object file a symbol's value is its offset in the section, in a
  // linked file its address: the same formula covers both.
  uint64_t at = uint64_t{symbol.value} - section.address;
  // A value below the section address makes the subtraction wrap, so that case is tested first.
  // With address 0x1000, size 0x20 and value 0x1018, the offset is 0x18: a symbol of 8 bytes just
  // fits, one of 9 throws.
  if (symbol.value < section.address || at > section.size || symbol.size > section.size - at) {
    throw ImageError("symbol " + symbol.name + " reaches outside its section " + section.name);
  }
  return contents(section).subspan(at, symbol.size);
}

std::vector<ElfRelocation> ElfFile::loadedRelocations() const {
  std::vector<ElfRelocation> relocations;
  for (const ElfSection &section : sections_) {
    // Sections without SHF_ALLOC are not part of the loaded image, so link-time relocations, as in
    // object files, are left out.
    if ((section.flags & SHF_ALLOC) == 0) continue;
    // The i386 format keeps addends at the relocated place, in REL entries. RELA is refused
    // because skipping it would silently lose relocations.
    if (section.type == SHT_RELA) throw ImageError("ELF section " + section.name + ": RELA relocations on i386");
    if (section.type != SHT_REL) continue;
    if (section.entry_size != sizeof(Elf32_Rel)) throw ImageError("ELF section " + section.name + " has odd entries");
    ByteView entries = contents(section);
    for (size_t at = 0; at + sizeof(Elf32_Rel) <= entries.size(); at += sizeof(Elf32_Rel)) {
      auto entry = recordAt<Elf32_Rel>(entries, at, "relocation");
      ElfRelocation relocation{entry.r_offset, ELF32_R_TYPE(entry.r_info), {}};
      // Symbol index 0 means no symbol, as in R_386_RELATIVE entries, and leaves the name empty.
      // Otherwise the relocation section links to the symbol table, which in turn links to its
      // strings.
      if (uint32_t symbol = ELF32_R_SYM(entry.r_info); symbol != 0) {
        if (section.link >= sections_.size()) throw ImageError("ELF section " + section.name + " has no symbol table");
        relocation.symbol = symbolName(sections_[section.link], symbol);
      }
      relocations.push_back(std::move(relocation));
    }
  }
  return relocations;
}

}  // namespace image
