// libFuzzer harness: any bytes as a layout of up to 4 volumes of up to 64
// scripted PEIMs (fuzz/reference/dispatch_layout.h), dispatched once by the
// real core on the board, through its loader and PPI database, and once by
// the reference dispatcher. Different starts, kinds of start, passes or
// PPIs at the end are a finding, and so is a boot that ends before its
// dispatch does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "fuzz/reference/board_dispatch.h"
#include "scenarios/demo_image.h"

namespace {

const fuzz::LayoutBuilder &builder() {
  static const fuzz::LayoutBuilder made = [] {
    std::optional<std::string> dir = scenarios::sampleModuleDir();
    if (!dir) {
      std::fprintf(stderr, "dispatch_fuzzer: built without the sample modules\n");
      __builtin_trap();
    }
    return fuzz::LayoutBuilder(*dir);
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Layout layout = fuzz::readLayout(data, size);
  std::string difference = fuzz::compareDispatch(builder(), layout);
  if (!difference.empty()) {
    std::fprintf(stderr, "dispatch_fuzzer: %s\n", difference.c_str());
    __builtin_trap();
  }
  return 0;
}
