// Decoding speed, side by side on the same 4 MiB inputs, binaries, text and
// random-ish data (bytes whose bits are set one time in four: entropy coding
// gains, matches do not):
// our standard decoder against zlib's inflate, and liblzma through our
// wrapper against liblzma called directly. Each benchmark reports its
// output speed, the encoded size as a fraction of the input ("ratio"), its
// best run's speed relative to its reference's best run ("x_zlib",
// "x_lzma": above 1 is faster) and the instructions of one decode counted
// by callgrind (see README.md).
#include <benchmark/benchmark.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "benchmarks/support/instruction_counts.h"
#include "decompress/lzma_decompress.h"
#include "decompress/uefi_decompress.h"
#include "image/bytes.h"
#include "image/compress/lzma_encoder.h"
#include "image/compress/standard_encoder.h"
#include "tests/decompress/sample_data.h"

namespace {

constexpr size_t kDataSize = 4u << 20;
const char *const kInputs[] = {"binaries", "text", "random"};

struct Corpus {
  image::Bytes data;
  image::Bytes standard;
  image::Bytes lzma;
  image::Bytes zlib;
};

image::Bytes deflate(const image::Bytes &data) {
  uLongf size = compressBound(data.size());
  image::Bytes out(size);
  if (compress2(out.data(), &size, data.data(), data.size(), 9) != Z_OK) throw std::runtime_error("zlib");
  out.resize(size);
  return out;
}

// PEI_BENCH_INPUTS names the folder scripts/run-benchmarks.sh makes its
// inputs in; without it the inputs are made-up code, text and random-ish data.
image::Bytes input(const std::string &kind) {
  if (const char *folder = std::getenv("PEI_BENCH_INPUTS")) {
    const char *file = kind == "binaries" ? "/binaries.bin" : kind == "text" ? "/text.txt" : "/random.bin";
    image::Bytes data = image::readFile(std::string(folder) + file);
    if (data.size() != kDataSize) throw std::runtime_error(kind + " input is not 4 MiB");
    return data;
  }
  if (kind == "binaries") return sample::codeLike(kDataSize);
  return kind == "text" ? sample::text(kDataSize) : sample::randomish(kDataSize);
}

// Encoding takes seconds, far too long to repeat under callgrind: the
// program leaves its encoded inputs in this folder (a temporary one unless
// the variable names one to keep), where its callgrind children read them.
const char *const kEncodedFolder = "DECOMPRESS_BENCHMARK_ENCODED";
const char *const kEncodedSuffixes[] = {"", ".standard", ".lzma", ".zlib"};

std::string encodedBase(const std::string &kind) {
  const char *folder = std::getenv(kEncodedFolder);
  return folder == nullptr ? std::string() : std::string(folder) + "/" + kind;
}

bool encodedSaved(const std::string &kind) {
  std::string base = encodedBase(kind);
  if (base.empty()) return false;
  for (const char *suffix : kEncodedSuffixes) {
    if (!std::filesystem::exists(base + suffix)) return false;
  }
  return true;
}

Corpus makeCorpus(const std::string &kind) {
  if (encodedSaved(kind)) {
    std::string base = encodedBase(kind);
    return {image::readFile(base), image::readFile(base + ".standard"), image::readFile(base + ".lzma"),
            image::readFile(base + ".zlib")};
  }
  Corpus corpus;
  corpus.data = input(kind);
  corpus.standard = image::compress::encodeStandard(corpus.data);
  corpus.lzma = image::compress::encodeLzma(corpus.data);
  corpus.zlib = deflate(corpus.data);
  return corpus;
}

const Corpus &corpus(const std::string &kind) {
  static std::map<std::string, Corpus> corpora;
  auto found = corpora.find(kind);
  if (found == corpora.end()) found = corpora.emplace(kind, makeCorpus(kind)).first;
  return found->second;
}

void saveEncoded() {
  for (const char *kind : kInputs) {
    if (encodedSaved(kind)) continue;
    const Corpus &encoded = corpus(kind);
    std::string base = encodedBase(kind);
    image::writeFile(base, encoded.data);
    image::writeFile(base + ".standard", encoded.standard);
    image::writeFile(base + ".lzma", encoded.lzma);
    image::writeFile(base + ".zlib", encoded.zlib);
  }
}

// The decoders' scratch, made before any is measured.
std::vector<uint64_t> &standardScratch() {
  static std::vector<uint64_t> scratch(UEFI_DECOMPRESS_SCRATCH_SIZE / 8 + 1);
  return scratch;
}

std::vector<uint64_t> &lzmaScratch() {
  static std::vector<uint64_t> scratch(LzmaDecompressScratchBound(kDataSize) / 8 + 1);
  return scratch;
}

}  // namespace

// The decoders, with C names so callgrind can switch on exactly one of them.
extern "C" __attribute__((noinline)) void StandardDecoder(const Corpus &in, image::Bytes &out) {
  if (UefiDecompress(in.standard.data(), in.standard.size(), out.data(), kDataSize, standardScratch().data(),
                     UEFI_DECOMPRESS_SCRATCH_SIZE) != EFI_SUCCESS) {
    throw std::runtime_error("standard decoder failed");
  }
}

extern "C" __attribute__((noinline)) void LzmaThroughWrapper(const Corpus &in, image::Bytes &out) {
  if (LzmaDecompress(in.lzma.data(), in.lzma.size(), out.data(), kDataSize, lzmaScratch().data(),
                     static_cast<uint32_t>(LzmaDecompressScratchBound(kDataSize))) != EFI_SUCCESS) {
    throw std::runtime_error("LZMA wrapper failed");
  }
}

// The 13-byte header is the .lzma header, so liblzma's own decoder for that
// format reads the same bytes, with its usual heap allocations.
extern "C" __attribute__((noinline)) void LzmaDirect(const Corpus &in, image::Bytes &out) {
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&stream, UINT64_MAX) != LZMA_OK) throw std::runtime_error("lzma_alone_decoder");
  stream.next_in = in.lzma.data();
  stream.avail_in = in.lzma.size();
  stream.next_out = out.data();
  stream.avail_out = out.size();
  lzma_ret result = lzma_code(&stream, LZMA_FINISH);
  lzma_end(&stream);
  if (result != LZMA_STREAM_END) throw std::runtime_error("liblzma failed");
}

extern "C" __attribute__((noinline)) void ZlibInflate(const Corpus &in, image::Bytes &out) {
  uLongf size = out.size();
  if (uncompress(out.data(), &size, in.zlib.data(), in.zlib.size()) != Z_OK) throw std::runtime_error("zlib failed");
}

namespace {

using Decoder = void (*)(const Corpus &in, image::Bytes &out);

struct DecoderCase {
  const char *name;  // the benchmark is BM_<name>/<input>; callgrind counts <name>/<input>
  Decoder decoder;
  Decoder reference;
  const char *reference_counter;
  image::Bytes Corpus::*encoded;
};

const DecoderCase kDecoders[] = {
    {"StandardDecoder", StandardDecoder, ZlibInflate, "x_zlib", &Corpus::standard},
    {"ZlibInflate", ZlibInflate, ZlibInflate, "x_zlib", &Corpus::zlib},
    {"LzmaThroughWrapper", LzmaThroughWrapper, LzmaDirect, "x_lzma", &Corpus::lzma},
    {"LzmaDirect", LzmaDirect, LzmaDirect, "x_lzma", &Corpus::lzma},
};

double secondsOfOneRun(Decoder decoder, const Corpus &in, image::Bytes &out) {
  auto start = std::chrono::steady_clock::now();
  decoder(in, out);
  benchmark::DoNotOptimize(out.data());
  benchmark::ClobberMemory();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The decoder and its reference take turns, each iteration timing one run
// of both (only the decoder's counts as the iteration's time), so that
// other work on the machine weighs on both alike; the speed ratio is that
// of their fastest runs, the least disturbed.
void runDecoder(benchmark::State &state, const DecoderCase &what, const std::string &kind) {
  const Corpus &in = corpus(kind);
  image::Bytes out(kDataSize);
  what.decoder(in, out);
  if (out != in.data) {
    state.SkipWithError("decoded data differs");
    return;
  }
  double best = 1e9;
  double best_reference = 1e9;
  for (auto _ : state) {
    double seconds = secondsOfOneRun(what.decoder, in, out);
    state.SetIterationTime(seconds);
    best = std::min(best, seconds);
    best_reference = std::min(best_reference, secondsOfOneRun(what.reference, in, out));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataSize));
  state.counters["ratio"] = static_cast<double>((in.*what.encoded).size()) / kDataSize;
  state.counters[what.reference_counter] = best_reference / best;
  bench::setInstructions(state, std::string(what.name) + "/" + kind);
}

bench::Operations operations() {
  bench::Operations all;
  for (const DecoderCase &what : kDecoders) {
    for (const char *kind : kInputs) {
      all[std::string(what.name) + "/" + kind] = [&what, kind] {
        image::Bytes out(kDataSize);
        what.decoder(corpus(kind), out);
      };
    }
  }
  return all;
}

}  // namespace

int main(int argc, char **argv) {
  for (const DecoderCase &what : kDecoders) {
    for (const char *kind : kInputs) {
      benchmark::RegisterBenchmark((std::string("BM_") + what.name + "/" + kind).c_str(), [&what, kind](
                                                                                              benchmark::State &state) {
        runDecoder(state, what, kind);
      })->Unit(benchmark::kMillisecond);
    }
  }
  // The callgrind children inherit the folder: only the first process encodes.
  std::string temporary;
  if (std::getenv(kEncodedFolder) == nullptr) {
    temporary =
        (std::filesystem::temp_directory_path() / ("decompress_benchmark." + std::to_string(getpid()))).string();
    setenv(kEncodedFolder, temporary.c_str(), 1);
  }
  bool counting_child = argc > 1 && std::string(argv[argc - 1]).rfind("--count-one=", 0) == 0;
  if (!counting_child) {
    std::filesystem::create_directories(std::getenv(kEncodedFolder));
    saveEncoded();
  }
  int status = bench::runBenchmarks(argc, argv, "decompress_benchmark", operations(), [] {
    for (const char *kind : kInputs) corpus(kind);
    standardScratch();
    lzmaScratch();
  });
  if (!temporary.empty()) std::filesystem::remove_all(temporary);
  return status;
}
