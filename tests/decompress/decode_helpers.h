// Runs the firmware's algorithm routines on host buffers fenced with guard
// bytes, so a test sees both the result and any write outside the output
// or the scratch.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "decompress/decompress.h"
#include "decompress/lzma_decompress.h"
#include "decompress/uefi_decompress.h"

namespace test {

inline constexpr uint8_t kOutputGuard = 0xA5;
inline constexpr uint8_t kScratchGuard = 0x5A;
inline constexpr size_t kGuardBytes = 4096;

struct Decoded {
  EFI_STATUS status = EFI_SUCCESS;
  std::vector<uint8_t> output;  // DestinationSize bytes
  bool fences_intact = true;
};

// GetInfo, then Decompress into exactly DestinationSize bytes of output and
// the scratch the caller would give: GetInfo's size for the standard
// algorithm, LzmaDecompressScratchBound for LZMA. Outputs above max_output
// are not attempted (status EFI_BAD_BUFFER_SIZE).
inline Decoded decodeFenced(uint8_t type, const std::vector<uint8_t> &encoded, uint32_t max_output = 64u << 20) {
  Decoded result;
  DECOMPRESS_GET_INFO get_info = nullptr;
  DECOMPRESS_DECOMPRESS decompress = nullptr;
  if (!SelectDecompressor(type, &get_info, &decompress)) {
    result.status = EFI_UNSUPPORTED;
    return result;
  }
  auto source_size = static_cast<uint32_t>(encoded.size());
  // The source is copied so that reads past its end hit the fence too.
  std::vector<uint8_t> source(encoded);
  uint32_t destination_size = 0;
  uint32_t scratch_size = 0;
  result.status = get_info(source.data(), source_size, &destination_size, &scratch_size);
  if (EFI_ERROR(result.status)) return result;
  if (destination_size > max_output) {
    result.status = EFI_BAD_BUFFER_SIZE;
    return result;
  }
  size_t scratch_bytes =
      type == EFI_CUSTOMIZED_COMPRESSION ? LzmaDecompressScratchBound(destination_size) : scratch_size;
  std::vector<uint8_t> output(destination_size + kGuardBytes, kOutputGuard);
  std::vector<uint64_t> scratch_words((scratch_bytes + kGuardBytes) / 8 + 1);
  auto *scratch = reinterpret_cast<uint8_t *>(scratch_words.data());
  std::fill(scratch, scratch + scratch_bytes + kGuardBytes, kScratchGuard);
  result.status = decompress(source.data(), source_size, output.data(), destination_size, scratch,
                             static_cast<uint32_t>(scratch_bytes));
  result.fences_intact =
      std::all_of(output.begin() + destination_size, output.end(), [](uint8_t b) { return b == kOutputGuard; }) &&
      std::all_of(scratch + scratch_bytes, scratch + scratch_bytes + kGuardBytes,
                  [](uint8_t b) { return b == kScratchGuard; }) &&
      source == encoded;
  output.resize(destination_size);
  result.output = std::move(output);
  return result;
}

}  // namespace test
