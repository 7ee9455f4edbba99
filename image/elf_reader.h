// Bounds-checked reading of 32-bit little-endian ELF files as the i686
// linker writes them: sections, symbols and relocations. Enough to turn a
// linked firmware image into a PE32 image and to read values the build left
// in its symbols.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/bytes.h"

namespace image {

struct ElfSection {
  std::string name;
  uint32_t type = 0;   // SHT_*
  uint32_t flags = 0;  // SHF_*
  uint32_t address = 0;
  uint32_t offset = 0;  // in the file; meaningless for SHT_NOBITS
  uint32_t size = 0;
  uint32_t link = 0;
  uint32_t alignment = 0;
  uint32_t entry_size = 0;
};

struct ElfSymbol {
  std::string name;
  uint32_t value = 0;
  uint32_t size = 0;
  uint16_t section = 0;  // index of its section, or a SHN_* value
};

struct ElfRelocation {
  uint32_t offset = 0;  // address of the word it applies to
  uint32_t type = 0;    // R_386_*
  std::string symbol;   // the symbol it names, empty for none
};

class ElfFile {
 public:
  // Throws ImageError unless the bytes hold a 32-bit little-endian ELF file
  // for i386 whose headers and section contents lie within them. The bytes
  // must outlive the object.
  explicit ElfFile(ByteView bytes);

  uint16_t type() const { return type_; }  // ET_*
  uint32_t entry() const { return entry_; }
  const std::vector<ElfSection> &sections() const { return sections_; }

  // The static symbol table (.symtab), or the dynamic one without it.
  std::vector<ElfSymbol> symbols() const;
  std::optional<ElfSymbol> findSymbol(const std::string &name) const;
  // A symbol's bytes as the file holds them (its section's contents at the
  // symbol's place). Throws ImageError when it has none.
  ByteView symbolBytes(const ElfSymbol &symbol) const;

  // Every entry of the SHT_REL sections that are loaded with the image (the
  // dynamic relocations). SHT_RELA, which i386 does not use, is refused.
  std::vector<ElfRelocation> loadedRelocations() const;

  // Contents of a section that has them in the file.
  ByteView contents(const ElfSection &section) const;

 private:
  std::vector<ElfSymbol> readSymbols(const ElfSection &table) const;
  std::string symbolName(const ElfSection &symbol_table, uint32_t index) const;
  const ElfSection *sectionOfType(uint32_t type) const;

  ByteView bytes_;
  uint16_t type_ = 0;
  uint32_t entry_ = 0;
  std::vector<ElfSection> sections_;
};

}  // namespace image
