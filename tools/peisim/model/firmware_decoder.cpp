#include "tools/peisim/model/firmware_decoder.h"

#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "decompress/decompress.h"
#include "decompress/lzma_decompress.h"

namespace peisim {

namespace {

// Far more than any flash part holds; a damaged header claiming gigabytes
// is refused instead of allocated.
constexpr uint32_t kMaxOutput = 256u << 20;

std::string statusText(EFI_STATUS status) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", status);
  return text;
}

}  // namespace

std::optional<Algorithm> algorithmByName(std::string_view name) {
  if (name == "standard") return Algorithm::kStandard;
  if (name == "lzma") return Algorithm::kLzma;
  return std::nullopt;
}

ExpandedBytes expandIntoNewBuffer(Algorithm algorithm, image::ByteView encoded) {
  if (encoded.size() > std::numeric_limits<uint32_t>::max()) throw image::ImageError("input of 4 GiB or more");
  DECOMPRESS_GET_INFO get_info = nullptr;
  DECOMPRESS_DECOMPRESS decompress = nullptr;
  SelectDecompressor(static_cast<uint8_t>(algorithm), &get_info, &decompress);
  auto source_size = static_cast<uint32_t>(encoded.size());
  uint32_t destination_size = 0;
  uint32_t scratch_size = 0;
  EFI_STATUS status = get_info(encoded.data(), source_size, &destination_size, &scratch_size);
  if (EFI_ERROR(status)) throw image::ImageError("the header is not valid (status " + statusText(status) + ")");
  if (destination_size > kMaxOutput) {
    throw image::ImageError("the header claims " + std::to_string(destination_size) +
                            " bytes of output, more than this tool expands");
  }
  // LZMA borrows its dictionary behind its state, as it does from the free heap.
  uint64_t scratch_bytes = algorithm == Algorithm::kLzma ? LzmaDecompressScratchBound(destination_size) : scratch_size;
  // The PPI's output pages hold one page more than the data; so does this
  // buffer. Neither it nor the scratch is cleared: the decoders set up what
  // they use, and clearing the megabytes of an LZMA dictionary would only
  // add to the decode.
  ExpandedBytes output{PageBuffer(uint64_t{destination_size} + 4096), 0};
  PageBuffer scratch(scratch_bytes);
  status = decompress(encoded.data(), source_size, output.buffer.data(), destination_size, scratch.data(),
                      static_cast<uint32_t>(std::min<uint64_t>(scratch_bytes, std::numeric_limits<uint32_t>::max())));
  if (EFI_ERROR(status)) throw image::ImageError("the data does not decode (status " + statusText(status) + ")");
  output.size = destination_size;
  return output;
}

image::Bytes expandWithFirmware(Algorithm algorithm, image::ByteView encoded) {
  ExpandedBytes output = expandIntoNewBuffer(algorithm, encoded);
  return {output.view().begin(), output.view().end()};
}

image::ReadOptions firmwareReadOptions() {
  image::ReadOptions options;
  options.decompress = [](uint8_t type, image::ByteView encoded, uint32_t) -> std::optional<image::Bytes> {
    if (type != EFI_STANDARD_COMPRESSION && type != EFI_CUSTOMIZED_COMPRESSION) return std::nullopt;
    try {
      return expandWithFirmware(static_cast<Algorithm>(type), encoded);
    } catch (const image::ImageError &) {
      return std::nullopt;
    }
  };
  return options;
}

}  // namespace peisim
