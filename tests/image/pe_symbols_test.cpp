// The COFF symbol table of a module, as the fault report names addresses.
#include "image/pe_symbols.h"

#include <gtest/gtest.h>

#include "image/byte_order.h"
#include "image/pe_reader.h"
#include "image/te_converter.h"
#include "pe_image.h"
#include "tests/image/test_images.h"

namespace {

using image_test::tinyModule;

// Checks readPeSymbols and symbolAt together against the compiled module, with the entry point
// that parsePeImage reports as the known address.
TEST(PeSymbols, NameTheModulesRoutinesAndDataByRva) {
  REQUIRE_TINY_MODULE();
  image::PeImage pe = image::parsePeImage(tinyModule());
  std::vector<image::PeSymbol> symbols = image::readPeSymbols(tinyModule());
  ASSERT_FALSE(symbols.empty());
  EXPECT_TRUE(
      std::is_sorted(symbols.begin(), symbols.end(), [](const auto &a, const auto &b) { return a.rva < b.rva; }));
  for (const image::PeSymbol &symbol : symbols) {
    EXPECT_NE(symbol.name[0], '.') << "no section symbols";
    EXPECT_FALSE(symbol.name.starts_with("__")) << symbol.name;
  }
  const image::PeSymbol *entry = image::symbolAt(symbols, pe.entry_rva);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->name, "EntryPoint");
  EXPECT_EQ(entry->rva, pe.entry_rva);
  // Three bytes past the start there is no symbol of its own, so the lookup must fall back to the
  // nearest one at or below the address. Comparing pointers shows that both lookups reach the same
  // element.
  EXPECT_EQ(image::symbolAt(symbols, pe.entry_rva + 3), entry) << "inside the routine";
  EXPECT_EQ(image::symbolAt(symbols, 0), nullptr) << "before every symbol";
  auto counter =
      std::find_if(symbols.begin(), symbols.end(), [](const auto &s) { return s.name == "counter_pointer"; });
  ASSERT_NE(counter, symbols.end()) << "data symbols too";
}

TEST(PeSymbols, ImagesWithoutATableHaveNoneAndABrokenTableIsAnError) {
  REQUIRE_TINY_MODULE();
  EXPECT_TRUE(image::readPeSymbols(image::convertToTe(tinyModule())).empty()) << "TE keeps no symbol table";
  // A copy, because tinyModule() hands out one shared constant image.
  image::Bytes broken = tinyModule();
  image::PeImage pe = image::parsePeImage(broken);
  // The file header follows the 4-byte PE signature, hence the 4 added to pe_offset.
  const uint32_t table = pe.pe_offset + 4 + offsetof(EFI_IMAGE_FILE_HEADER, PointerToSymbolTable);
  // Leaves 8 bytes before the end of the file, less than one 18-byte COFF symbol record.
  image::storeLe<uint32_t>(&broken[table], static_cast<uint32_t>(broken.size()) - 8);
  EXPECT_THROW(image::readPeSymbols(broken), image::ImageError);
  // A zero table pointer means no table, even with the header's symbol count left as it was.
  image::storeLe<uint32_t>(&broken[table], 0);
  EXPECT_TRUE(image::readPeSymbols(broken).empty());
}

}  // namespace
