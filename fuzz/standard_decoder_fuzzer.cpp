// libFuzzer harness: any bytes as data of the standard algorithm, decoded
// into an output and a scratch of exactly the sizes the PPI would give.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decompress/uefi_decompress.h"

// Larger outputs only slow the search down; their code paths are the same.
constexpr uint32_t kMaxOutput = 1u << 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  uint32_t destination = 0;
  uint32_t scratch_size = 0;
  auto source_size = static_cast<uint32_t>(size);
  if (UefiDecompressGetInfo(data, source_size, &destination, &scratch_size) != EFI_SUCCESS) return 0;
  if (destination > kMaxOutput) return 0;
  std::vector<uint8_t> output(destination);
  std::vector<uint8_t> scratch(scratch_size);
  EFI_STATUS status = UefiDecompress(data, source_size, output.data(), destination, scratch.data(), scratch_size);
  if (status != EFI_SUCCESS && status != EFI_INVALID_PARAMETER) __builtin_trap();
  return 0;
}
