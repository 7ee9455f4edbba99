// Writes the dispatch fuzzer's seeds: make_dispatch_seeds DIR writes each
// hand-written layout (fuzz/reference/seed_layouts.h) as the bytes the
// fuzzer reads back as it.
#include <cstdio>
#include <filesystem>

#include "fuzz/reference/seed_layouts.h"
#include "image/bytes.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_dispatch_seeds DIR\n");
    return 2;
  }
  std::filesystem::create_directories(argv[1]);
  for (const fuzz::NamedLayout &seed : fuzz::seedLayouts()) {
    image::writeFile((std::filesystem::path(argv[1]) / seed.name).string(), fuzz::writeLayout(seed.layout));
  }
  return 0;
}
