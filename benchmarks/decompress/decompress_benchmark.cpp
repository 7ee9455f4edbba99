// Decoding speed, side by side on the same few megabytes of code-like and
// text data: our standard decoder, liblzma through our wrapper, liblzma
// called directly, and zlib's inflate. Each reports MB/s of output and its
// best run's speed relative to the best runs of zlib and of liblzma called
// directly (x_zlib, x_lzma: above 1 is faster). Build with -DCMAKE_BUILD_TYPE=Release to measure.
#include <benchmark/benchmark.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "decompress/lzma_decompress.h"
#include "decompress/uefi_decompress.h"
#include "image/compress/lzma_encoder.h"
#include "image/compress/standard_encoder.h"
#include "tests/decompress/sample_data.h"

namespace {

constexpr size_t kDataSize = 4u << 20;

struct Corpus {
  std::vector<uint8_t> data = sample::mixed(kDataSize);
  std::vector<uint8_t> standard = image::compress::encodeStandard(data);
  std::vector<uint8_t> lzma = image::compress::encodeLzma(data);
  std::vector<uint8_t> zlib;

  Corpus() {
    uLongf size = compressBound(data.size());
    zlib.resize(size);
    if (compress2(zlib.data(), &size, data.data(), data.size(), 9) != Z_OK) throw std::runtime_error("zlib");
    zlib.resize(size);
  }
};

const Corpus &corpus() {
  static const Corpus instance;
  return instance;
}

using Decoder = void (*)(std::vector<uint8_t> &out);

void decodeStandard(std::vector<uint8_t> &out) {
  static std::vector<uint64_t> scratch(UEFI_DECOMPRESS_SCRATCH_SIZE / 8 + 1);
  const auto &in = corpus().standard;
  if (UefiDecompress(in.data(), in.size(), out.data(), kDataSize, scratch.data(), UEFI_DECOMPRESS_SCRATCH_SIZE) !=
      EFI_SUCCESS) {
    throw std::runtime_error("standard decoder failed");
  }
}

void decodeLzmaWrapper(std::vector<uint8_t> &out) {
  static std::vector<uint64_t> scratch(LzmaDecompressScratchBound(kDataSize) / 8 + 1);
  const auto &in = corpus().lzma;
  if (LzmaDecompress(in.data(), in.size(), out.data(), kDataSize, scratch.data(),
                     static_cast<uint32_t>(LzmaDecompressScratchBound(kDataSize))) != EFI_SUCCESS) {
    throw std::runtime_error("LZMA wrapper failed");
  }
}

// The 13-byte header is the .lzma header, so liblzma's own decoder for that
// format reads the same bytes, with its usual heap allocations.
void decodeLzmaDirect(std::vector<uint8_t> &out) {
  const auto &in = corpus().lzma;
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&stream, UINT64_MAX) != LZMA_OK) throw std::runtime_error("lzma_alone_decoder");
  stream.next_in = in.data();
  stream.avail_in = in.size();
  stream.next_out = out.data();
  stream.avail_out = out.size();
  lzma_ret result = lzma_code(&stream, LZMA_FINISH);
  lzma_end(&stream);
  if (result != LZMA_STREAM_END) throw std::runtime_error("liblzma failed");
}

void inflateZlib(std::vector<uint8_t> &out) {
  const auto &in = corpus().zlib;
  uLongf size = out.size();
  if (uncompress(out.data(), &size, in.data(), in.size()) != Z_OK) throw std::runtime_error("zlib failed");
}

// The fastest of several runs: the least disturbed by other work on the machine.
double bestSecondsPerRun(Decoder decoder, int runs) {
  std::vector<uint8_t> out(kDataSize);
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    decoder(out);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Reference speeds, measured once.
double referenceSeconds(Decoder decoder) {
  static const double zlib = bestSecondsPerRun(inflateZlib, 15);
  static const double lzma = bestSecondsPerRun(decodeLzmaDirect, 8);
  return decoder == inflateZlib ? zlib : lzma;
}

void runDecoder(benchmark::State &state, Decoder decoder, size_t encoded_size) {
  std::vector<uint8_t> out(kDataSize);
  decoder(out);
  if (out != corpus().data) {
    state.SkipWithError("decoded data differs");
    return;
  }
  double best = 1e9;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    decoder(out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataSize));
  state.counters["ratio"] = static_cast<double>(encoded_size) / kDataSize;
  state.counters["x_zlib"] = referenceSeconds(inflateZlib) / best;
  state.counters["x_lzma"] = referenceSeconds(decodeLzmaDirect) / best;
}

void BM_StandardDecoder(benchmark::State &state) { runDecoder(state, decodeStandard, corpus().standard.size()); }
void BM_LzmaThroughWrapper(benchmark::State &state) { runDecoder(state, decodeLzmaWrapper, corpus().lzma.size()); }
void BM_LzmaDirect(benchmark::State &state) { runDecoder(state, decodeLzmaDirect, corpus().lzma.size()); }
void BM_ZlibInflate(benchmark::State &state) { runDecoder(state, inflateZlib, corpus().zlib.size()); }

BENCHMARK(BM_StandardDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzmaThroughWrapper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzmaDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
