// The firmware's own decoders, called from host code with a scratch buffer
// of their own: the same routines the decompress PPI runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "image/bytes.h"
#include "image/reader.h"
#include "tools/peisim/model/page_buffer.h"

namespace peisim {

enum class Algorithm : uint8_t {
  kStandard = 1,  // compression type 1, with its 8-byte header
  kLzma = 2,      // compression type 2, with its 13-byte header
};

// "standard" or "lzma"; nullopt otherwise.
std::optional<Algorithm> algorithmByName(std::string_view name);

// Decoded bytes in a buffer the decoder filled without its being cleared
// first: megabytes of output are written once, not twice.
struct ExpandedBytes {
  PageBuffer buffer;
  size_t size = 0;
  image::ByteView view() const { return {buffer.data(), size}; }
};

// Expands data that carries its algorithm's header. Throws image::ImageError
// with the firmware's status when the data does not decode.
ExpandedBytes expandIntoNewBuffer(Algorithm algorithm, image::ByteView encoded);
image::Bytes expandWithFirmware(Algorithm algorithm, image::ByteView encoded);

// Reader options that expand compression sections of types 1 and 2 this way.
image::ReadOptions firmwareReadOptions();

}  // namespace peisim
