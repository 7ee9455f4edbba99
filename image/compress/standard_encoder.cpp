#include "image/compress/standard_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <optional>
#include <queue>

#include "compressed_data.h"

namespace image::compress {

namespace {

constexpr unsigned kNc = 510;  // 256 literals + match lengths 3..256
constexpr unsigned kNt = 19;   // zero-run codes 0..2 + lengths 1..16
constexpr unsigned kTBit = 5;
constexpr unsigned kCBit = 9;
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 256;
constexpr unsigned kMaxCodeLength = 16;
constexpr unsigned kMatchBias = 253;  // char code of a match = length + 253
// A block's token count is written in 16 bits, so this must not exceed 0xFFFF.
constexpr size_t kBlockCodes = 0x4000;

// Match finder effort: how many chain links to follow, and the length that
// is good enough to stop looking.
constexpr unsigned kMaxChain = 96;
constexpr unsigned kNiceLength = 128;
constexpr unsigned kHashBits = 15;
// Tokenizations, each priced by the one before: the third still gains about
// 1% on code and text, further ones little.
constexpr unsigned kPricingRounds = 3;

struct Variant {
  unsigned position_bits;     // width of the position set's count field
  unsigned position_symbols;  // position codes 0..NP-1
  uint32_t window;            // longest distance
  // The position symbol a block without matches names, its choice being free.
  unsigned unused_position;
};

// A decoder tries the 5-bit width first, and data of the 4-bit width must
// fail that reading, or it expands into other bytes. A block without matches
// whose position set is the single symbol 8 does fail it, whatever follows:
// read 5 bits wide, its count field 0000 and the symbol's top bit 1 say one
// code length, and one length alone is never a complete code. So the 4-bit
// width starts with such a block of the first literal alone.
constexpr unsigned kEfiUnusedPosition = 8;

Variant variantOf(StandardVariant variant) {
  if (variant == StandardVariant::kEfi) return {4, 14, 1u << 13, kEfiUnusedPosition};
  return {5, 20, 1u << 19, 0};
}

// A literal (code < 256) or a match (code = length + 253, distance - 1 in position).
struct Token {
  uint16_t code;
  uint32_t position;
};

class BitWriter {
 public:
  explicit BitWriter(Bytes &out) : out_(out) {}

  // Most significant bit first; count <= 32.
  void put(unsigned count, uint32_t value) {
    if (count == 0) return;
    // Fewer than 8 bits are pending on entry, so 32 more fit the 64-bit accumulator. Bits already
    // written stay above the pending ones and fall away in the cast to a byte.
    accumulator_ = (accumulator_ << count) | (value & (count == 32 ? 0xFFFFFFFFu : (1u << count) - 1));
    pending_ += count;
    while (pending_ >= 8) {
      pending_ -= 8;
      out_.push_back(static_cast<uint8_t>(accumulator_ >> pending_));
    }
  }

  // Pads the last byte with zero bits on the right: pending bits 101 become 10100000. It belongs
  // after the last block, as padding between blocks would shift everything behind it.
  void flush() {
    if (pending_ > 0) out_.push_back(static_cast<uint8_t>(accumulator_ << (8 - pending_)));
    pending_ = 0;
  }

 private:
  Bytes &out_;
  uint64_t accumulator_ = 0;
  unsigned pending_ = 0;
};

// The code of one symbol set: either a single symbol sent by value (its
// code takes no bits) or canonical Huffman lengths and codes.
struct CodeSet {
  // Set when at most one symbol occurs; lengths and codes are then empty and must not be indexed.
  std::optional<unsigned> single;
  std::vector<uint8_t> lengths;
  std::vector<uint16_t> codes;

  void put(BitWriter &bits, unsigned symbol) const {
    if (!single) bits.put(lengths[symbol], codes[symbol]);
  }
};

// Huffman code lengths limited to kMaxCodeLength; at least two symbols are used.
std::vector<uint8_t> huffmanLengths(const std::vector<uint32_t> &frequencies) {
  std::vector<unsigned> used;
  for (unsigned symbol = 0; symbol < frequencies.size(); ++symbol) {
    if (frequencies[symbol] != 0) used.push_back(symbol);
  }
  size_t leaves = used.size();
  // n leaves make 2n - 1 nodes: leaves come first, each merged node takes the next index, and the
  // root is last.
  std::vector<size_t> parent(2 * leaves - 1, 0);
  using Node = std::pair<uint64_t, size_t>;
  std::priority_queue<Node, std::vector<Node>, std::greater<>> queue;
  for (size_t i = 0; i < leaves; ++i) queue.push({frequencies[used[i]], i});
  size_t next = leaves;
  while (queue.size() > 1) {
    Node a = queue.top();
    queue.pop();
    Node b = queue.top();
    queue.pop();
    parent[a.second] = parent[b.second] = next;
    queue.push({a.first + b.first, next++});
  }
  std::vector<unsigned> depth(2 * leaves - 1, 0);
  // A parent has a higher index than its children, so going down from just below the root finds
  // each parent's depth already set.
  for (size_t node = 2 * leaves - 2; node-- > 0;) depth[node] = depth[parent[node]] + 1;

  // Counts per length, folded into the limit and then made to satisfy the
  // Kraft equality again by splitting shorter codes.
  std::array<uint32_t, 64> count{};
  for (size_t i = 0; i < leaves; ++i) count[std::min(depth[i], kMaxCodeLength)]++;
  uint64_t total = 0;
  for (unsigned len = 1; len <= kMaxCodeLength; ++len) total += uint64_t{count[len]} << (kMaxCodeLength - len);
  // In units of 2^-16 a complete code sums to 65536; lengths 1, 2, 2 give 32768 + 16384 + 16384.
  // Cutting long codes to 16 bits makes the sum too large. Each round drops one 16-bit code and
  // splits a shorter code into two that are one bit longer, which keeps the number of symbols and
  // lowers the sum by one.
  while (total != (uint64_t{1} << kMaxCodeLength)) {
    count[kMaxCodeLength]--;
    for (unsigned len = kMaxCodeLength - 1; len > 0; --len) {
      if (count[len] != 0) {
        count[len]--;
        count[len + 1] += 2;
        break;
      }
    }
    total--;
  }

  // The most frequent symbols take the shortest codes.
  std::stable_sort(used.begin(), used.end(), [&](unsigned a, unsigned b) { return frequencies[a] > frequencies[b]; });
  std::vector<uint8_t> lengths(frequencies.size(), 0);
  size_t at = 0;
  for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
    for (uint32_t n = 0; n < count[len]; ++n) lengths[used[at++]] = static_cast<uint8_t>(len);
  }
  return lengths;
}

// Shorter codes first, equal lengths in symbol order: what the decoder rebuilds.
std::vector<uint16_t> canonicalCodes(const std::vector<uint8_t> &lengths) {
  std::array<uint32_t, kMaxCodeLength + 2> count{};
  for (uint8_t len : lengths) count[len]++;
  count[0] = 0;
  std::array<uint32_t, kMaxCodeLength + 2> next{};
  // The first code of a length follows the last code of the length before, shifted by one bit.
  // Lengths 1, 2, 2 start at 0 for one bit and at (0 + 1) << 1 = 2 for two bits, giving 0, 10 and
  // 11.
  for (unsigned len = 1; len <= kMaxCodeLength; ++len) next[len + 1] = (next[len] + count[len]) << 1;
  std::vector<uint16_t> codes(lengths.size(), 0);
  for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    if (lengths[symbol] != 0) codes[symbol] = static_cast<uint16_t>(next[lengths[symbol]]++);
  }
  return codes;
}

// Lengths up to the last non-zero one; the rest are implied zeros.
unsigned usedLength(const std::vector<uint8_t> &lengths) {
  unsigned n = static_cast<unsigned>(lengths.size());
  while (n > 0 && lengths[n - 1] == 0) --n;
  return n;
}

CodeSet buildCodeSet(const std::vector<uint32_t> &frequencies) {
  CodeSet set;
  size_t used = std::count_if(frequencies.begin(), frequencies.end(), [](uint32_t f) { return f != 0; });
  // huffmanLengths needs two symbols, so smaller sets end here. With none in use, as for the
  // positions of a block of literals, the single symbol is 0.
  if (used <= 1) {
    auto it = std::find_if(frequencies.begin(), frequencies.end(), [](uint32_t f) { return f != 0; });
    set.single = it == frequencies.end() ? 0u : static_cast<unsigned>(it - frequencies.begin());
    return set;
  }
  set.lengths = huffmanLengths(frequencies);
  set.codes = canonicalCodes(set.lengths);
  return set;
}

// Extra set and position set lengths: a count, then 3-bit lengths with 7
// extended by 1 bits; the extra set has a 2-bit zero count after its third.
void writePtLengths(BitWriter &bits, const CodeSet &set, unsigned symbols, unsigned count_bits, int special) {
  if (set.single) {
    bits.put(count_bits, 0);
    bits.put(count_bits, *set.single);
    return;
  }
  unsigned n = std::min(symbols, usedLength(set.lengths));
  bits.put(count_bits, n);
  unsigned i = 0;
  while (i < n) {
    unsigned len = set.lengths[i++];
    if (len <= 6) {
      bits.put(3, len);
    } else {
      // Length 7 goes out as 1110 and length 8 as 11110: the three bits of 7, a 1 for each step
      // above it, and a closing 0.
      bits.put(len - 3, (1u << (len - 3)) - 2);
    }
    // Skipping the counted zeros may carry i past n, which ends the loop. The position set passes
    // -1, which i never equals.
    if (static_cast<int>(i) == special) {
      unsigned zeros = 0;
      while (i + zeros < 6 && i + zeros < symbols && set.lengths[i + zeros] == 0) ++zeros;
      bits.put(2, zeros);
      i += zeros;
    }
  }
}

// The char&length lengths as extra-set codes: 0 one zero, 1 + 4 bits for
// 3..18 zeros, 2 + 9 bits for 20..531 zeros, length + 2 otherwise.
template <typename Emit>
void forEachCLenCode(const std::vector<uint8_t> &lengths, Emit &&emit) {
  unsigned n = usedLength(lengths);
  unsigned i = 0;
  while (i < n) {
    unsigned len = lengths[i++];
    if (len != 0) {
      emit(len + 2, 0, 0);
      continue;
    }
    unsigned zeros = 1;
    while (i < n && lengths[i] == 0) ++i, ++zeros;
    if (zeros <= 2) {
      for (unsigned z = 0; z < zeros; ++z) emit(0, 0, 0);
    } else if (zeros <= 18) {
      emit(1, 4, zeros - 3);
    } else if (zeros == 19) {
      // Nineteen zeros fit neither run code, as one ends at 18 and the other starts at 20, so they
      // become one zero and a run of 18.
      emit(0, 0, 0);
      emit(1, 4, 15);
    } else {
      emit(2, kCBit, zeros - 20);
    }
  }
}

// The number of significant bits: 1 gives 1, 2 and 3 give 2, 4 to 7 give 3. Zero is handled apart
// because __builtin_clz(0) is undefined.
unsigned positionCode(uint32_t position) {
  return position == 0 ? 0 : 32 - static_cast<unsigned>(__builtin_clz(position));
}

void writeBlock(BitWriter &bits, const Variant &variant, const Token *tokens, size_t count) {
  std::vector<uint32_t> char_frequencies(kNc, 0);
  std::vector<uint32_t> position_frequencies(variant.position_symbols, 0);
  for (size_t i = 0; i < count; ++i) {
    char_frequencies[tokens[i].code]++;
    if (tokens[i].code >= 256) position_frequencies[positionCode(tokens[i].position)]++;
  }
  CodeSet chars = buildCodeSet(char_frequencies);
  CodeSet positions = buildCodeSet(position_frequencies);
  if (std::all_of(position_frequencies.begin(), position_frequencies.end(), [](uint32_t f) { return f == 0; })) {
    positions.single = variant.unused_position;
  }

  bits.put(16, static_cast<uint32_t>(count));
  if (chars.single) {
    bits.put(kTBit, 0);
    bits.put(kTBit, 0);
    bits.put(kCBit, 0);
    bits.put(kCBit, *chars.single);
  } else {
    std::vector<uint32_t> extra_frequencies(kNt, 0);
    forEachCLenCode(chars.lengths, [&](unsigned code, unsigned, uint32_t) { extra_frequencies[code]++; });
    CodeSet extra = buildCodeSet(extra_frequencies);
    writePtLengths(bits, extra, kNt, kTBit, 3);
    bits.put(kCBit, usedLength(chars.lengths));
    forEachCLenCode(chars.lengths, [&](unsigned code, unsigned extra_bits, uint32_t value) {
      extra.put(bits, code);
      bits.put(extra_bits, value);
    });
  }
  writePtLengths(bits, positions, variant.position_symbols, variant.position_bits, -1);

  for (size_t i = 0; i < count; ++i) {
    chars.put(bits, tokens[i].code);
    if (tokens[i].code < 256) continue;
    unsigned code = positionCode(tokens[i].position);
    positions.put(bits, code);
    if (code > 1) bits.put(code - 1, tokens[i].position - (1u << (code - 1)));
  }
}

// What a token costs in bits under the codes an earlier pass's counts
// give, so that a match is taken only where it is cheaper than the literals
// it stands for: on data with few long repeats a short, far match costs more
// than its bytes.
class Prices {
 public:
  Prices(ByteView input, const Variant &variant, const std::vector<Token> &tokens)
      : chars_(kNc, 0), positions_(variant.position_symbols, 0), literals_(input.size() + 1, 0) {
    // Every symbol counted once more, so that one the earlier pass never
    // used still has a price.
    std::vector<uint32_t> char_counts(kNc, 1);
    std::vector<uint32_t> position_counts(variant.position_symbols, 1);
    for (const Token &token : tokens) {
      char_counts[token.code]++;
      if (token.code >= 256) position_counts[positionCode(token.position)]++;
    }
    chars_ = huffmanLengths(char_counts);
    std::vector<uint8_t> position_lengths = huffmanLengths(position_counts);
    for (unsigned code = 0; code < variant.position_symbols; ++code) {
      positions_[code] = position_lengths[code] + (code > 1 ? code - 1 : 0);
    }
    for (size_t i = 0; i < input.size(); ++i) literals_[i + 1] = literals_[i] + chars_[input[i]];
  }

  // Bits saved by a match of `length` bytes `distance` back at `at`, over
  // sending them as literals; not positive when the match does not pay.
  int64_t gain(size_t at, unsigned length, uint32_t distance) const {
    int64_t literal_bits = literals_[at + length] - literals_[at];
    return literal_bits - chars_[length + kMatchBias] - positions_[positionCode(distance - 1)];
  }

 private:
  std::vector<uint8_t> chars_;
  std::vector<unsigned> positions_;
  std::vector<uint32_t> literals_;  // bits of input[0, i) as literals
};

// LZ77 over hash chains of 3-byte prefixes, with one step of lazy matching:
// the match that saves the most bits wins, and only when it saves any.
class MatchFinder {
 public:
  MatchFinder(ByteView input, uint32_t window, const Prices &prices)
      : input_(input), window_(window), prices_(prices), head_(size_t{1} << kHashBits, -1), previous_(window, -1) {}

  struct Match {
    unsigned length = 0;
    uint32_t distance = 0;
    int64_t gain = 0;
  };

  // Inserts every position up to (not including) `position`.
  void insertUpTo(size_t position) {
    for (; inserted_ < position && inserted_ + kMinMatch <= input_.size(); ++inserted_) {
      uint32_t h = hash(inserted_);
      previous_[inserted_ % window_] = head_[h];
      head_[h] = static_cast<int64_t>(inserted_);
    }
    inserted_ = std::max(inserted_, position);
  }

  Match bestAt(size_t position) const {
    Match best;
    if (position + kMinMatch > input_.size()) return best;
    size_t limit = std::min<size_t>(kMaxMatch, input_.size() - position);
    const uint8_t *here = input_.data() + position;
    int64_t candidate = head_[hash(position)];
    unsigned chain = kMaxChain;
    while (candidate >= 0 && chain-- > 0) {
      size_t from = static_cast<size_t>(candidate);
      if (from >= position || position - from > window_) break;
      const uint8_t *there = input_.data() + from;
      // Candidates come nearest first: a farther one pays more for its
      // position, so only a longer one can do better.
      if (there[best.length] == here[best.length] || best.length == 0) {
        unsigned len = 0;
        while (len < limit && there[len] == here[len]) ++len;
        if (len > best.length && len >= kMinMatch) {
          auto distance = static_cast<uint32_t>(position - from);
          int64_t gain = prices_.gain(position, len, distance);
          if (gain > best.gain) best = {len, distance, gain};
          if (len >= kNiceLength || len == limit) break;
        }
      }
      int64_t next = previous_[from % window_];
      if (next >= candidate) break;  // the slot was reused by a newer position
      candidate = next;
    }
    return best;
  }

 private:
  uint32_t hash(size_t position) const {
    const uint8_t *p = input_.data() + position;
    uint32_t key = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    // Different prefixes may share a hash; longestAt compares the bytes themselves, so a collision
    // costs time but gives no wrong match.
    return (key * 2654435761u) >> (32 - kHashBits);
  }

  ByteView input_;
  uint32_t window_;
  const Prices &prices_;
  std::vector<int64_t> head_;
  // For each position the next older one with the same hash, kept in a ring of window_ slots so
  // that its size does not grow with the input.
  std::vector<int64_t> previous_;
  size_t inserted_ = 0;
};

std::vector<Token> tokenize(ByteView input, uint32_t window, const Prices &prices) {
  std::vector<Token> tokens;
  MatchFinder finder(input, window, prices);
  size_t position = 0;
  while (position < input.size()) {
    finder.insertUpTo(position);
    MatchFinder::Match match = finder.bestAt(position);
    if (match.length != 0 && match.length < kNiceLength && position + 1 < input.size()) {
      finder.insertUpTo(position + 1);
      MatchFinder::Match later = finder.bestAt(position + 1);
      if (later.gain > match.gain) {
        tokens.push_back({input[position], 0});
        ++position;
        continue;
      }
    }
    if (match.length == 0) {
      tokens.push_back({input[position], 0});
      ++position;
      continue;
    }
    tokens.push_back({static_cast<uint16_t>(match.length + kMatchBias), match.distance - 1});
    position += match.length;
  }
  return tokens;
}

}  // namespace

Bytes encodeStandard(ByteView input, StandardVariant variant) {
  if (input.size() > 0xFFFFFFFFu) throw ImageError("input of 4 GiB or more cannot be compressed");
  Variant parameters = variantOf(variant);
  Bytes out(sizeof(UEFI_COMPRESSED_HEADER), 0);
  // The first round prices matches as if none had been seen, so that only
  // those that pay even then are taken; each later round prices the symbols
  // by what the round before it chose, and takes more where they pay.
  std::vector<Token> tokens;
  for (uint8_t byte : input) tokens.push_back({byte, 0});
  for (unsigned round = 0; round < kPricingRounds; ++round) {
    Prices prices(input, parameters, tokens);
    tokens = tokenize(input, parameters.window, prices);
  }
  BitWriter bits(out);
  size_t at = 0;
  if (variant == StandardVariant::kEfi && !tokens.empty()) {
    writeBlock(bits, parameters, tokens.data(), 1);  // the first token is a literal: nothing lies behind it
    at = 1;
  }
  for (; at < tokens.size(); at += kBlockCodes) {
    writeBlock(bits, parameters, tokens.data() + at, std::min(kBlockCodes, tokens.size() - at));
  }
  bits.flush();
  UEFI_COMPRESSED_HEADER header{static_cast<uint32_t>(out.size() - sizeof(header)),
                                static_cast<uint32_t>(input.size())};
  std::memcpy(out.data(), &header, sizeof(header));
  return out;
}

SectionEncoder standardEncoder(StandardVariant variant) {
  return [variant](ByteView stream) { return encodeStandard(stream, variant); };
}

}  // namespace image::compress
