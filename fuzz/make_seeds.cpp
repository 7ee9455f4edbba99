// Writes the seed corpora of the fuzzers, made by the image tools' encoders:
// make_seeds STANDARD_DIR LZMA_DIR.
#include <cstdio>
#include <string>

#include "image/compress/lzma_encoder.h"
#include "image/compress/standard_encoder.h"
#include "tests/decompress/sample_data.h"

namespace {

void write(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fclose(file);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_seeds STANDARD_DIR LZMA_DIR\n");
    return 2;
  }
  using image::compress::StandardVariant;
  const std::vector<std::pair<const char *, std::vector<uint8_t>>> inputs = {
      {"empty", {}},
      {"byte", {0x42}},
      {"run", std::vector<uint8_t>(3000, 0)},
      {"random", sample::randomBytes(600)},
      {"text", sample::text(5000)},
      {"code", sample::codeLike(9000)},
      {"mixed", sample::mixed(20000)},
  };
  for (const auto &[name, input] : inputs) {
    std::string base(name);
    write(std::string(argv[1]) + "/" + base + "-tiano",
          image::compress::encodeStandard(input, StandardVariant::kTiano));
    write(std::string(argv[1]) + "/" + base + "-efi", image::compress::encodeStandard(input, StandardVariant::kEfi));
    write(std::string(argv[2]) + "/" + base, image::compress::encodeLzma(input));
    write(std::string(argv[2]) + "/" + base + "-endmark",
          image::compress::encodeLzma(input, {.preset = 6, .end_marker = true}));
  }
  return 0;
}
