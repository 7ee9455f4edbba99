/*
 * Keeps one erased buffer for the whole part and a list of the ranges in use; place checks each
 * new region against both before it copies, so a refused region leaves the image unchanged.
 */
#include "image/flash.h"

#include <algorithm>

#include "image/hex_text.h"

namespace image {

FlashImage::FlashImage(uint32_t size, uint64_t top) : top_(top), bytes_(size, 0xFF) {
  if (size == 0 || size > top) throw ImageError("flash size " + hexText(size) + " does not fit below " + hexText(top));
}

void FlashImage::place(uint64_t address, ByteView bytes) {
  const uint64_t end = address + bytes.size();
  // The last test catches an address plus size that wraps past 64 bits.
  if (address < base() || end > top_ || end < address) {
    throw ImageError(std::to_string(bytes.size()) + " bytes at " + hexText(address) + " do not fit the flash part " +
                     hexText(base()) + ".." + hexText(top_ - 1));
  }
  for (const auto &[begin, used_end] : used_) {
    // Ranges are half-open, so a region may start right where another ends.
    if (address < used_end && begin < end) {
      throw ImageError("region " + hexText(address) + ".." + hexText(end - 1) + " overlaps " + hexText(begin) + ".." +
                       hexText(used_end - 1) + ", placed before");
    }
  }
  if (bytes.empty()) return;
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(address - base()));
  used_.emplace_back(address, end);
}

Bytes FlashImage::placeVolume(uint64_t address, const Volume &volume) {
  // Built for its final address first, since rebasing depends on it.
  Bytes bytes = buildVolume(volume, address);
  place(address, bytes);
  return bytes;
}

}  // namespace image
