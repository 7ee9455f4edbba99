// LZMA through liblzma with the 13-byte header the firmware reads: the five
// property bytes (lc/lp/pb and the dictionary size), then the uncompressed
// size as a 64-bit little-endian value.
#pragma once

#include <cstdint>

#include "image/bytes.h"
#include "image/section.h"

namespace image::compress {

struct LzmaSettings {
  uint32_t preset = 6;      // liblzma preset level, 0..9
  bool end_marker = false;  // also write the end-of-stream mark
};

// Throws ImageError for inputs of 4 GiB or more or when liblzma fails.
Bytes encodeLzma(ByteView input, const LzmaSettings &settings = {});

// For compressedSection(EFI_CUSTOMIZED_COMPRESSION, stream, ...).
SectionEncoder lzmaEncoder(const LzmaSettings &settings = {});

}  // namespace image::compress
