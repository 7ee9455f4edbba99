/*
 * Packs a buffer as an LZMA stream behind a header that tells the decoder how to read it.
 * encodeLzma takes its coder options from the preset, writes them to the header and hands the same
 * options to liblzma, so the two must not drift apart. lzmaEncoder binds the settings into a
 * callable for the section builder.
 */
#include "image/compress/lzma_encoder.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "compressed_data.h"

namespace image::compress {

Bytes encodeLzma(ByteView input, const LzmaSettings &settings) {
  if (input.size() > 0xFFFFFFFFu) throw ImageError("input of 4 GiB or more cannot be compressed");
  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, settings.preset)) {
    throw ImageError("LZMA preset " + std::to_string(settings.preset) + " is not supported");
  }
  // A dictionary larger than the data buys nothing and costs the decoder.
  options.dict_size = std::clamp<uint32_t>(static_cast<uint32_t>(input.size()), LZMA_DICT_SIZE_MIN, options.dict_size);
  options.ext_flags = settings.end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

  // The first byte packs three options: pb 2, lp 0 and lc 3 give (2 * 5 + 0) * 9 + 3 = 93.
  LZMA_COMPRESSED_HEADER header{static_cast<uint8_t>((options.pb * 5 + options.lp) * 9 + options.lc), options.dict_size,
                                input.size()};
  // Spare room for data that grows when encoded; if it still runs out, liblzma returns an error
  // and this throws.
  Bytes out(sizeof(header) + input.size() + input.size() / 2 + 4096);
  std::memcpy(out.data(), &header, sizeof(header));
  size_t written = sizeof(header);
  lzma_ret result =
      lzma_raw_buffer_encode(filters, nullptr, input.data(), input.size(), out.data(), &written, out.size());
  if (result != LZMA_OK) throw ImageError("liblzma could not encode the data (error " + std::to_string(result) + ")");
  out.resize(written);
  return out;
}

SectionEncoder lzmaEncoder(const LzmaSettings &settings) {
  return [settings](ByteView stream) { return encodeLzma(stream, settings); };
}

}  // namespace image::compress
