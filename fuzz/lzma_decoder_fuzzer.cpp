// libFuzzer harness: any bytes as LZMA data with its 13-byte header,
// decoded through our wrapper over a scratch of exactly the bound the
// wrapper states for the output.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decompress/lzma_decompress.h"

constexpr uint32_t kMaxOutput = 1u << 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  uint32_t destination = 0;
  uint32_t scratch_size = 0;
  auto source_size = static_cast<uint32_t>(size);
  if (LzmaDecompressGetInfo(data, source_size, &destination, &scratch_size) != EFI_SUCCESS) return 0;
  if (destination > kMaxOutput) return 0;
  auto bound = static_cast<uint32_t>(LzmaDecompressScratchBound(destination));
  std::vector<uint8_t> output(destination);
  std::vector<uint64_t> scratch(bound / 8 + 1);
  EFI_STATUS status = LzmaDecompress(data, source_size, output.data(), destination, scratch.data(), bound);
  if (status != EFI_SUCCESS && status != EFI_INVALID_PARAMETER) __builtin_trap();
  return 0;
}
