// Writes the seed corpus of the flash layout fuzzer, made by the image tools:
// layout section data (subtype GUID, then the table) for the demo's kinds of
// entries, entries at the edges of the flash part, and damaged tables.
//   make_layout_seeds DIR
#include <cstdio>
#include <string>
#include <vector>

#include "image/flash_layout.h"

namespace {

using image::Bytes;

// The section data: a subtype GUID, then the table.
Bytes sectionData(const std::vector<FLASH_LAYOUT_ENTRY> &entries) {
  Bytes data(16, 0xA5);
  Bytes table = image::encodeFlashLayout(entries);
  data.insert(data.end(), table.begin(), table.end());
  return data;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_layout_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::vector<FLASH_LAYOUT_ENTRY> demo_like = {
      {0xFFF00000, 0x500000, 0x100000, 0, FLASH_LAYOUT_ATTR_PRE_MEMORY | FLASH_LAYOUT_ATTR_DXE},
      {0xFFEC0000, 0x4C0000, 0x40000, 0, FLASH_LAYOUT_ATTR_DXE | FLASH_LAYOUT_ATTR_NESTED_VOLUME},
      {0xFFEA0000, 0x4A0000, 0x20000, 0, FLASH_LAYOUT_ATTR_POST_MEMORY},
      {0xFFE90000, 0x490000, 0x10000, 0, FLASH_LAYOUT_ATTR_COPY_TO_RAM},
      {0xFFE70000, 0x470000, 0x10000, 0, FLASH_LAYOUT_ATTR_PRE_MEMORY | FLASH_LAYOUT_ATTR_NO_RECOVERY},
      {0xFFA00000, 0, 0x40000, 0, 0},
  };
  const std::vector<FLASH_LAYOUT_ENTRY> edges = {
      {0xFFA00000, 0, 0x600000, 0, FLASH_LAYOUT_ATTR_DXE},
      {0xFFFFFFC0, 0, 64, 0, FLASH_LAYOUT_ATTR_PRE_MEMORY},
      {0xFFFFF000, 0, 0xFFFFF000, 0, FLASH_LAYOUT_ATTR_PRE_MEMORY},
      {0x1FFA10000ull, 0, 0x4000, 0, FLASH_LAYOUT_ATTR_POST_MEMORY},
      {0xFF9FF000, 0, 0x2000, 0, FLASH_LAYOUT_ATTR_COPY_TO_RAM},
      {0xFFA10000, 0, 63, 0, FLASH_LAYOUT_ATTR_DXE},
  };
  image::writeFile(dir + "/demo_like", sectionData(demo_like));
  image::writeFile(dir + "/edges", sectionData(edges));
  image::writeFile(dir + "/empty_table", sectionData({}));
  Bytes unterminated = sectionData(demo_like);
  unterminated.resize(unterminated.size() - 24);
  image::writeFile(dir + "/unterminated", unterminated);
  Bytes cut = sectionData(edges);
  cut.resize(cut.size() - 5);
  image::writeFile(dir + "/terminator_cut", cut);
  image::writeFile(dir + "/guid_only", Bytes(16, 0xA5));
  return 0;
}
