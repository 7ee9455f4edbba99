// libFuzzer harness: any bytes as data of the standard algorithm, decoded
// into an output and a scratch of exactly the sizes the PPI would give, and
// decoded again by the plain decoder (fuzz/reference): a different status,
// or different bytes from a decode both call good, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "decompress/uefi_decompress.h"
#include "fuzz/reference/plain_standard_decoder.h"

// Larger outputs only slow the search down; their code paths are the same.
constexpr uint32_t kMaxOutput = 1u << 20;
// The plain decoder reads a bit at a time: it checks the outputs the search
// makes in numbers.
constexpr uint32_t kMaxCompared = 64u << 10;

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
  if (destination > kMaxCompared) return 0;
  fuzz::PlainDecoded plain = fuzz::plainUefiDecompress(data, source_size, destination);
  if (plain.status != status) {
    std::fprintf(stderr, "standard_decoder_fuzzer: the decoder answers 0x%08X, the plain decoder 0x%08X\n", status,
                 plain.status);
    __builtin_trap();
  }
  if (status == EFI_SUCCESS && destination != 0 && plain.output != output) {
    std::fprintf(stderr, "standard_decoder_fuzzer: the decoders' outputs differ\n");
    __builtin_trap();
  }
  return 0;
}
