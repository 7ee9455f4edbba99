// Cost of producing a status code's text: the error line every error code
// prints, and a debug message with the common conversions.
#include <benchmark/benchmark.h>

#include "statuscode/format_text.h"
#include "statuscode/status_code_text.h"

namespace {

void BM_ErrorLine(benchmark::State &state) {
  char buffer[STATUS_CODE_TEXT_SIZE];
  for (auto _ : state) {
    buffer[0] = '\0';
    (void)StatusCodeToText(0x80000002, 0x00051004, nullptr, buffer);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_ErrorLine);

void BM_DebugMessage(benchmark::State &state) {
  static constexpr EFI_GUID kGuid = {0x9A4E9246, 0xD553, 0x11D5, {0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9}};
  const uint32_t items[] = {0x1234, 0xFFFFFFFF, 0x00000001, 0x8000000E,
                            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&kGuid))};
  char buffer[STATUS_CODE_TEXT_SIZE];
  for (auto _ : state) {
    FormatTextItems(buffer, sizeof(buffer), "Loading %08x at %lx: %r, file %g\n", items, 5);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_DebugMessage);

}  // namespace

BENCHMARK_MAIN();
