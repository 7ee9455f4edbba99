// The COFF symbol table a linker leaves in an unstripped PE image (a
// module's debug file): names with their RVAs, for naming code addresses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/bytes.h"

namespace image {

struct PeSymbol {
  std::string name;
  uint32_t rva = 0;
};

// The image's function and data symbols, sorted by RVA; empty when it has
// no symbol table. Throws ImageError when the table lies outside the bytes.
std::vector<PeSymbol> readPeSymbols(ByteView pe);

// The symbol at or before the RVA, or nullptr.
const PeSymbol *symbolAt(const std::vector<PeSymbol> &symbols, uint32_t rva);

}  // namespace image
