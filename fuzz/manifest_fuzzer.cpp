// libFuzzer harness: any text as a board manifest, composed the way
// `peisim build` composes one, with the build's modules. A manifest either
// makes an image or fails with an ImageError that names the file and the
// line; nothing else may come out of it: no other exception, no crash, no
// endless loop, no allocation of what a number in the text claims.
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image/bytes.h"
#include "scenarios/manifest_image.h"

namespace {

constexpr size_t kMaxManifest = 64u << 10;

// A folder of this process's own, so that paths in a manifest resolve
// beside it and runs in parallel do not meet.
const std::string &manifestPath() {
  static const std::string path = [] {
    char folder[] = "/tmp/manifest-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    return std::string(folder) + "/board.toml";
  }();
  return path;
}

// "<path>:<line>" begins the message.
bool namesFileAndLine(const std::string &message, const std::string &path) {
  if (message.rfind(path + ":", 0) != 0) return false;
  size_t at = path.size() + 1;
  return at < message.size() && std::isdigit(static_cast<unsigned char>(message[at]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxManifest) return 0;
  const std::string &path = manifestPath();
  image::writeFile(path, image::ByteView(data, size));
  try {
    image::ManifestImage made = scenarios::composeManifestFile(path, false);
    if (made.flash.empty()) __builtin_trap();
  } catch (const image::ImageError &error) {
    if (!namesFileAndLine(error.what(), path)) {
      std::fprintf(stderr, "manifest error without file and line: %s\n", error.what());
      __builtin_trap();
    }
  }
  return 0;
}
