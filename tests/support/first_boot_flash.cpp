/*
 * Fills both NVRAM copies in a flash image with 0xFF, the erased state, and returns the changed
 * image.
 */
#include "tests/support/first_boot_flash.h"

#include <algorithm>

#include "image/nvram/nvram_copy.h"

namespace test {

image::Bytes withErasedNvram(image::Bytes flash) {
  // The image ends at 4 GiB, so one of 0x800000 bytes starts at 0xFF800000.
  const uint64_t base = 0x100000000ull - flash.size();
  for (uint64_t address : {image::kNvramMainAddress, image::kNvramBackupAddress}) {
    std::fill_n(flash.begin() + static_cast<ptrdiff_t>(address - base), image::kNvramCopySize, 0xFF);
  }
  return flash;
}

}  // namespace test
