/*
 * Reads names out of a PE image's COFF symbol table and looks up the nearest one at or below an
 * address. readPeSymbols parses the image for its section addresses, then walks the symbol records
 * and the string table behind them; its sorted result is what symbolAt's binary search relies on.
 */
#include "image/pe_symbols.h"

#include <algorithm>
#include <cstddef>

#include "image/byte_order.h"
#include "image/hex_text.h"
#include "image/pe_reader.h"
#include "pe_image.h"

namespace image {

namespace {

// One entry of the COFF symbol table (PE/COFF "Symbol Table"), 18 bytes.
#pragma pack(push, 1)
struct CoffSymbol {
  uint8_t name[8];  // the name, or 4 zero bytes and its offset in the string table
  uint32_t value;   // offset in the section
  int16_t section;  // 1-based section number; 0 and below name no section
  uint16_t type;
  uint8_t storage_class;
  uint8_t aux_count;  // auxiliary entries that follow
};
#pragma pack(pop)
// Default alignment would pad the record to 20 bytes, and the table would be read out of step.
static_assert(sizeof(CoffSymbol) == 18);

constexpr uint8_t kClassExternal = 2;
constexpr uint8_t kClassStatic = 3;

}  // namespace

std::vector<PeSymbol> readPeSymbols(ByteView pe) {
  PeImage image = parsePeImage(pe);
  if (image.is_te) return {};
  // parsePeImage has already read the signature and COFF header at this place, so the load behind
  // the 4-byte signature stays in bounds.
  auto header = loadLe<EFI_IMAGE_FILE_HEADER>(pe.data() + image.pe_offset + 4);
  if (header.PointerToSymbolTable == 0 || header.NumberOfSymbols == 0) return {};
  uint64_t table = header.PointerToSymbolTable;
  uint64_t strings = table + uint64_t{header.NumberOfSymbols} * sizeof(CoffSymbol);
  if (strings + sizeof(uint32_t) > pe.size()) {
    throw ImageError("the symbol table at " + hexText(table) + " (" + std::to_string(header.NumberOfSymbols) +
                     " symbols) lies outside the " + std::to_string(pe.size()) + "-byte image");
  }
  // The string table starts with its own length, and its end is cut to the file's. Ten symbols at
  // 0x400 put it at 0x400 + 180 = 0x4B4.
  uint64_t strings_end = std::min<uint64_t>(pe.size(), strings + loadLe<uint32_t>(pe.data() + strings));

  std::vector<PeSymbol> symbols;
  for (uint32_t index = 0; index < header.NumberOfSymbols; index++) {
    auto symbol = loadLe<CoffSymbol>(pe.data() + table + uint64_t{index} * sizeof(CoffSymbol));
    // Auxiliary entries are skipped before any `continue`, or they would be read as symbols.
    index += symbol.aux_count;
    if (symbol.section <= 0 || static_cast<size_t>(symbol.section) > image.sections.size()) continue;
    if (symbol.storage_class != kClassExternal && symbol.storage_class != kClassStatic) continue;
    std::string name;
    if (loadLe<uint32_t>(symbol.name) == 0) {
      uint64_t at = strings + loadLe<uint32_t>(symbol.name + 4);
      while (at < strings_end && pe[at] != 0) name.push_back(static_cast<char>(pe[at++]));
    } else {
      for (uint8_t c : symbol.name) {
        if (c == 0) break;
        name.push_back(static_cast<char>(c));
      }
    }
    // Section symbols and the linker's own markers name no routine.
    if (name.empty() || name[0] == '.' || name.starts_with("__")) continue;
    symbols.push_back({name, image.sections[symbol.section - 1].virtual_address + symbol.value});
  }
  // The sort is stable, so symbols with the same RVA keep their table order and symbolAt returns
  // the last of them.
  std::stable_sort(symbols.begin(), symbols.end(), [](const PeSymbol &a, const PeSymbol &b) { return a.rva < b.rva; });
  return symbols;
}

const PeSymbol *symbolAt(const std::vector<PeSymbol> &symbols, uint32_t rva) {
  // With symbols at 0x1000 and 0x1040, RVA 0x1050 finds the second and 0xFFF finds none. Symbols
  // carry no size, so there is no upper limit. The pointer refers into `symbols`.
  auto after = std::upper_bound(symbols.begin(), symbols.end(), rva,
                                [](uint32_t value, const PeSymbol &symbol) { return value < symbol.rva; });
  return after == symbols.begin() ? nullptr : &*(after - 1);
}

}  // namespace image
