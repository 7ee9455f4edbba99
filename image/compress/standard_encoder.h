// Encoder of the UEFI standard compression: LZ77 with a hash-chain match
// finder and lazy matching, then per block canonical Huffman codes for
// chars and match lengths, for match positions, and for the code lengths.
#pragma once

#include "image/bytes.h"
#include "image/section.h"

namespace image::compress {

enum class StandardVariant {
  kEfi,    // 4-bit position-set count, 8 KiB window: as UEFI publishes it
  kTiano,  // 5-bit position-set count, 512 KiB window
};

// The 8-byte header (compressed size, original size) and the bit stream.
// Throws ImageError for inputs of 4 GiB or more.
Bytes encodeStandard(ByteView input, StandardVariant variant = StandardVariant::kTiano);

// For compressedSection(EFI_STANDARD_COMPRESSION, stream, ...).
SectionEncoder standardEncoder(StandardVariant variant = StandardVariant::kTiano);

}  // namespace image::compress
