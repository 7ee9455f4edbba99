// Deterministic inputs for the codec tests and benchmarks: random bytes,
// random-ish bytes, text made of a small vocabulary, and code-like bytes (opcode patterns with
// varying immediates and addresses), all from a fixed seed.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace sample {

// Takes the low 8 bits of one generator call per byte. The C++ standard fixes the output sequence
// of mt19937, so equal seeds give equal bytes with any standard library; the distribution classes
// would not promise that.
inline std::vector<uint8_t> randomBytes(size_t size, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(size);
  for (uint8_t &byte : out) byte = static_cast<uint8_t>(rng());
  return out;
}

// Bytes whose bits are each set one time in four (the AND of two random
// bytes): about 6.5 bits of entropy a byte and no repeats worth a match.
inline std::vector<uint8_t> randomish(size_t size, uint32_t seed = 5) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(size);
  for (uint8_t &byte : out) byte = static_cast<uint8_t>(rng() & rng());
  return out;
}

// Reordering the words or the draws changes the bytes for a given seed, and with them the
// compressed sizes that tests compare to limits.
inline std::vector<uint8_t> text(size_t size, uint32_t seed = 2) {
  static const char *const kWords[] = {"the",    "firmware", "volume", "section", "of",   "memory", "a",     "is",
                                       "PEIM",   "dispatch", "and",    "to",      "HOB",  "list",   "page",  "table",
                                       "status", "code",     "with",   "boot",    "mode", "from",   "flash", "data"};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) {
    out += kWords[rng() % std::size(kWords)];
    out += rng() % 12 == 0 ? ".\n" : " ";
  }
  // The loop ends on a whole word and may overshoot, so the tail is cut. A shorter text is
  // therefore a prefix of a longer one with the same seed.
  out.resize(size);
  return {out.begin(), out.end()};
}

inline std::vector<uint8_t> codeLike(size_t size, uint32_t seed = 3) {
  static const std::vector<std::vector<uint8_t>> kPatterns = {{0x55, 0x48, 0x89, 0xE5},
                                                              {0x48, 0x83, 0xEC},
                                                              {0xE8},
                                                              {0x48, 0x8B, 0x45},
                                                              {0x89, 0x45},
                                                              {0xC3},
                                                              {0x0F, 0xB6, 0x00},
                                                              {0x74},
                                                              {0x75},
                                                              {0x48, 0x8D, 0x0D},
                                                              {0x31, 0xC0},
                                                              {0x5D, 0xC3}};
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  while (out.size() < size) {
    const auto &pattern = kPatterns[rng() % kPatterns.size()];
    out.insert(out.end(), pattern.begin(), pattern.end());
    unsigned immediate = rng() % 4;  // 0, 1 or 4 bytes of operand, some repeated
    // Evaluates as (rng() % 32) * 8, giving the multiples of 8 from 0 to 248.
    if (immediate == 1) out.push_back(static_cast<uint8_t>(rng() % 32 * 8));
    // Values 2 and 3 both land here, so half of the patterns get a 4-byte operand.
    if (immediate >= 2) {
      // Yields 64 possible addresses, 0x401000 to 0x4013F0 in steps of 0x10, few enough to recur.
      // They are stored low byte first: 0x401230 becomes 30 12 40 00.
      uint32_t value = rng() % 64 * 0x10 + 0x401000;
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
  }
  out.resize(size);
  return out;
}

// Code and text in alternating 64 KiB pieces with some random data, as a
// firmware volume holds them.
inline std::vector<uint8_t> mixed(size_t size, uint32_t seed = 4) {
  std::vector<uint8_t> out;
  // Adding the piece number to the seed keeps pieces of the same kind from being identical. A
  // request of up to 64 KiB is filled by piece 0 alone and so holds nothing but code-like bytes.
  for (uint32_t piece = 0; out.size() < size; ++piece) {
    // The random case is tested first and replaces whatever the parity would choose: pieces 0 to 5
    // are code, text, code, text, random, text. Random pieces are 8 KiB, so five pieces add up to
    // 270336 bytes.
    std::vector<uint8_t> part = piece % 5 == 4   ? randomBytes(8192, seed + piece)
                                : piece % 2 == 0 ? codeLike(65536, seed + piece)
                                                 : text(65536, seed + piece);
    out.insert(out.end(), part.begin(), part.end());
  }
  out.resize(size);
  return out;
}

}  // namespace sample
