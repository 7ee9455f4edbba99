#include "fuzz/reference/plain_standard_decoder.h"

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace fuzz {

namespace {

constexpr uint32_t kHeaderSize = 8;
constexpr unsigned kCharSymbols = 510;  // 256 literals, then match lengths 3 to 256
constexpr unsigned kExtraSymbols = 19;  // three zero-run codes, then lengths 1 to 16
constexpr unsigned kPositionSymbols = 31;
constexpr unsigned kMaxCodeLength = 16;
constexpr unsigned kMatchBias = 253;

// The stream, most significant bit first; past its end it reads zeros and
// counts how far it went.
class BitStream {
 public:
  BitStream(const uint8_t *bytes, uint32_t size) : bytes_(bytes), size_bits_(uint64_t{size} * 8) {}

  unsigned bit() {
    unsigned value = at_ < size_bits_ ? (bytes_[at_ / 8] >> (7 - at_ % 8)) & 1 : 0;
    ++at_;
    return value;
  }

  uint32_t take(unsigned count) {
    uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) value = (value << 1) | bit();
    return value;
  }

  bool overrun() const { return at_ > size_bits_; }

 private:
  const uint8_t *bytes_;
  uint64_t size_bits_;
  uint64_t at_ = 0;
};

// A set of codes: one symbol sent by value, taking no bits, or canonical
// codes: shorter codes first, and the codes of one length consecutive
// numbers given to its symbols in symbol order.
struct CodeSet {
  bool single = false;
  unsigned symbol = 0;
  uint32_t first[kMaxCodeLength + 1] = {};            // the first code of each length
  std::vector<unsigned> symbols[kMaxCodeLength + 1];  // the symbols of each length, in order
};

CodeSet singleSymbol(unsigned symbol) {
  CodeSet set;
  set.single = true;
  set.symbol = symbol;
  return set;
}

// Only a complete prefix code is a code.
std::optional<CodeSet> canonicalCodes(const std::vector<unsigned> &lengths) {
  uint64_t kraft = 0;
  for (unsigned length : lengths) {
    if (length > kMaxCodeLength) return std::nullopt;
    if (length != 0) kraft += uint64_t{1} << (kMaxCodeLength - length);
  }
  if (kraft != uint64_t{1} << kMaxCodeLength) return std::nullopt;
  CodeSet set;
  uint32_t next = 0;
  for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
    set.first[length] = next;
    for (unsigned symbol = 0; symbol < lengths.size(); ++symbol) {
      if (lengths[symbol] == length) set.symbols[length].push_back(symbol);
    }
    next = (next + static_cast<uint32_t>(set.symbols[length].size())) << 1;
  }
  return set;
}

unsigned decode(BitStream &bits, const CodeSet &set) {
  if (set.single) return set.symbol;
  uint32_t code = 0;
  for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
    code = (code << 1) | bits.bit();
    if (code - set.first[length] < set.symbols[length].size()) return set.symbols[length][code - set.first[length]];
  }
  return 0;  // a complete code always ends by its longest length
}

// The extra set and the position set: a count, then 3-bit lengths, a 7
// growing by one for each 1 bit that follows up to a 0. The extra set
// (zero_run_after = 3) has a 2-bit count of zero lengths after its third.
std::optional<CodeSet> readSmallSet(BitStream &bits, unsigned symbols, unsigned count_bits, unsigned zero_run_after) {
  uint32_t count = bits.take(count_bits);
  if (count == 0) {
    uint32_t symbol = bits.take(count_bits);
    if (symbol >= symbols) return std::nullopt;
    return singleSymbol(symbol);
  }
  if (count > symbols) return std::nullopt;
  std::vector<unsigned> lengths(symbols, 0);
  unsigned index = 0;
  while (index < count) {
    unsigned length = bits.take(3);
    if (length == 7) {
      while (bits.bit() == 1) {
        if (++length > kMaxCodeLength) return std::nullopt;
      }
    }
    lengths[index++] = length;
    if (index == zero_run_after) {
      uint32_t zeros = bits.take(2);
      if (index + zeros > symbols) return std::nullopt;
      index += zeros;
    }
  }
  return canonicalCodes(lengths);
}

// The char and length set, its lengths sent in codes of the extra set: 0
// one zero length, 1 and four bits 3 to 18 zeros, 2 and nine bits 20 to
// 531 zeros, any other code C a length of C - 2.
std::optional<CodeSet> readCharSet(BitStream &bits, const CodeSet &extra) {
  uint32_t count = bits.take(9);
  if (count == 0) {
    uint32_t symbol = bits.take(9);
    if (symbol >= kCharSymbols) return std::nullopt;
    return singleSymbol(symbol);
  }
  if (count > kCharSymbols) return std::nullopt;
  std::vector<unsigned> lengths(kCharSymbols, 0);
  unsigned index = 0;
  while (index < count) {
    unsigned code = decode(bits, extra);
    if (code > 2) {
      lengths[index++] = code - 2;
      continue;
    }
    uint32_t zeros = code == 0 ? 1 : code == 1 ? bits.take(4) + 3 : bits.take(9) + 20;
    if (index + zeros > kCharSymbols) return std::nullopt;
    index += zeros;
  }
  return canonicalCodes(lengths);
}

struct Block {
  uint32_t codes = 0;
  CodeSet chars;
  CodeSet positions;
};

std::optional<Block> readBlock(BitStream &bits, unsigned position_bits) {
  Block block;
  block.codes = bits.take(16);
  if (block.codes == 0) return std::nullopt;
  std::optional<CodeSet> extra = readSmallSet(bits, kExtraSymbols, 5, 3);
  if (!extra) return std::nullopt;
  std::optional<CodeSet> chars = readCharSet(bits, *extra);
  if (!chars) return std::nullopt;
  std::optional<CodeSet> positions = readSmallSet(bits, kPositionSymbols, position_bits, 0);
  if (!positions || bits.overrun()) return std::nullopt;
  block.chars = std::move(*chars);
  block.positions = std::move(*positions);
  return block;
}

std::optional<std::vector<uint8_t>> decodeStream(const uint8_t *stream, uint32_t stream_size, uint32_t output_size,
                                                 unsigned position_bits) {
  BitStream bits(stream, stream_size);
  std::vector<uint8_t> out;
  Block block;
  uint32_t left = 0;
  while (out.size() < output_size) {
    if (left == 0) {
      std::optional<Block> next = readBlock(bits, position_bits);
      if (!next) return std::nullopt;
      block = std::move(*next);
      left = block.codes;
    }
    --left;
    unsigned symbol = decode(bits, block.chars);
    if (symbol < 256) {
      out.push_back(static_cast<uint8_t>(symbol));
      continue;
    }
    uint32_t length = symbol - kMatchBias;
    uint32_t position = decode(bits, block.positions);
    if (position > 1) position = (1u << (position - 1)) + bits.take(position - 1);
    // The match starts position + 1 bytes back, inside what is written.
    if (position >= out.size()) return std::nullopt;
    uint32_t room = output_size - static_cast<uint32_t>(out.size());
    if (length > room) length = room;
    for (uint32_t i = 0; i < length; ++i) out.push_back(out[out.size() - position - 1]);
  }
  if (bits.overrun()) return std::nullopt;
  return out;
}

uint32_t readWord(const uint8_t *bytes) {
  uint32_t value = 0;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

}  // namespace

PlainDecoded plainUefiDecompress(const uint8_t *source, uint32_t source_size, uint32_t destination_size) {
  if (source_size < kHeaderSize) return {EFI_INVALID_PARAMETER, {}};
  uint32_t compressed_size = readWord(source);
  uint32_t original_size = readWord(source + 4);
  if (original_size == 0) return {EFI_SUCCESS, {}};
  if (uint64_t{source_size} < uint64_t{compressed_size} + kHeaderSize || destination_size != original_size) {
    return {EFI_INVALID_PARAMETER, {}};
  }
  // The Tiano width first, then the width the UEFI specification gives.
  for (unsigned position_bits : {5u, 4u}) {
    std::optional<std::vector<uint8_t>> out =
        decodeStream(source + kHeaderSize, compressed_size, original_size, position_bits);
    if (out) return {EFI_SUCCESS, std::move(*out)};
  }
  return {EFI_INVALID_PARAMETER, {}};
}

}  // namespace fuzz
