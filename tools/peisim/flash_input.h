// The flash image a command works on: a file, or the built-in default
// board's demo image when no file is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/bytes.h"
#include "tools/peisim/demo_image.h"

namespace peisim {

struct FlashInput {
  std::string name;                     // the file, or "demo"
  image::Bytes flash;                   // ends at 4 GiB
  std::vector<ModuleFile> modules;      // the demo's modules and their debug files
  std::optional<uint32_t> boot_volume;  // where the demo's lies
};

inline constexpr const char *kDemoInputName = "demo";

// How output names the image a command reads: the file, or "demo".
inline std::string flashInputName(const std::string &path) { return path.empty() ? kDemoInputName : path; }

// Reads the file, or builds the demo image when path is empty. Throws with
// a message naming the file when it cannot be read or holds 0 or more than
// max_size bytes, and when there is no file and no sample modules.
FlashInput loadFlashInput(const std::string &path, uint64_t max_size);

}  // namespace peisim
