// Rebasing of PE32/PE32+/TE images, as a firmware build does for images
// that run in place in flash.
#pragma once

#include <cstdint>
#include <span>

namespace image {

// `address` is where the image's first byte will lie (PE: its DOS or PE
// header; TE: the TE header). The base relocations are applied for the
// move and ImageBase rewritten: to `address` for PE, and to
// address - StrippedSize + 40 for TE. Throws ImageError for a malformed
// image, relocation blocks outside it, or an unsupported relocation type;
// the image is left unchanged then.
void rebaseImage(std::span<uint8_t> image, uint64_t address);

}  // namespace image
