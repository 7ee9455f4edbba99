#include "decompress/uefi_decompress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "fuzz/reference/plain_standard_decoder.h"
#include "image/compress/standard_encoder.h"
#include "tests/decompress/decode_helpers.h"
#include "tests/decompress/sample_data.h"

namespace {

using image::compress::StandardVariant;

// Packs fields most significant bit first and puts the 8-byte header in front.
class StreamBuilder {
 public:
  StreamBuilder &bits(unsigned count, uint32_t value) {
    for (unsigned i = count; i-- > 0;) bits_.push_back((value >> i) & 1);
    return *this;
  }

  // compressed_size 0 means the real length of the bit stream.
  std::vector<uint8_t> build(uint32_t original_size, uint32_t compressed_size = 0) const {
    std::vector<uint8_t> stream((bits_.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits_.size(); ++i) stream[i / 8] |= bits_[i] << (7 - i % 8);
    uint32_t size = compressed_size != 0 ? compressed_size : static_cast<uint32_t>(stream.size());
    std::vector<uint8_t> out(8);
    std::memcpy(out.data(), &size, 4);
    std::memcpy(out.data() + 4, &original_size, 4);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
  }

 private:
  std::vector<uint8_t> bits_;
};

// A block whose char set is the single symbol `symbol` and whose position
// set is the single symbol `position`: every code takes no bits.
StreamBuilder singleSymbolBlock(uint32_t codes, uint32_t symbol, uint32_t position = 0, unsigned position_bits = 5) {
  StreamBuilder builder;
  builder.bits(16, codes).bits(5, 0).bits(5, 0).bits(9, 0).bits(9, symbol);
  builder.bits(position_bits, 0).bits(position_bits, position);
  return builder;
}

struct CraftedCase {
  const char *name;
  std::vector<uint8_t> data;
  EFI_STATUS status;
  std::vector<uint8_t> output;  // when status is EFI_SUCCESS
};

std::vector<CraftedCase> craftedCases() {
  std::vector<CraftedCase> cases;
  cases.push_back(
      {"SingleLiteralCodesTakeNoBits", singleSymbolBlock(5, 'A').build(5), EFI_SUCCESS, {'A', 'A', 'A', 'A', 'A'}});
  // A literal, then a match of 3 at distance 1 (position code 0).
  {
    StreamBuilder builder;
    builder.bits(16, 2);
    // Extra set: 4 lengths: [1, 0, 0, 1] -> symbols 0 and 3, codes "0" and "1".
    builder.bits(5, 4).bits(3, 1).bits(3, 0).bits(3, 0).bits(2, 0).bits(3, 1);
    // Char set: 257 lengths; 'B' (66) and 256 get length 1 (extra code 3),
    // every other one 0 (extra code 0, one zero each).
    builder.bits(9, 257);
    for (unsigned symbol = 0; symbol < 257; ++symbol) builder.bits(1, symbol == 'B' || symbol == 256 ? 1 : 0);
    builder.bits(5, 0).bits(5, 0);  // position set: single symbol 0
    builder.bits(1, 0);             // 'B'
    builder.bits(1, 1);             // match of 3, position 0: distance 1
    cases.push_back({"LiteralThenOverlappingMatch", builder.build(4), EFI_SUCCESS, {'B', 'B', 'B', 'B'}});
  }
  cases.push_back({"EmptyBlockIsRefused", StreamBuilder().bits(16, 0).bits(16, 0).build(1), EFI_INVALID_PARAMETER, {}});
  cases.push_back({"MatchBeforeTheStart", singleSymbolBlock(1, 256).build(3), EFI_INVALID_PARAMETER, {}});
  cases.push_back({"SingleCharSymbolOutOfRange", singleSymbolBlock(1, 511).build(1), EFI_INVALID_PARAMETER, {}});
  cases.push_back(
      {"ExtraSetCountAboveNineteen", StreamBuilder().bits(16, 1).bits(5, 20).build(1), EFI_INVALID_PARAMETER, {}});
  // Three codes of length 1 cannot form a prefix code.
  cases.push_back({"OversubscribedExtraSet",
                   StreamBuilder().bits(16, 1).bits(5, 3).bits(3, 1).bits(3, 1).bits(3, 1).bits(2, 0).build(1),
                   EFI_INVALID_PARAMETER,
                   {}});
  // One code of length 2 leaves half the code space without a symbol.
  cases.push_back(
      {"IncompleteExtraSet", StreamBuilder().bits(16, 1).bits(5, 1).bits(3, 2).build(1), EFI_INVALID_PARAMETER, {}});
  // A length extended past 16 by its run of 1 bits.
  cases.push_back({"CodeLengthAboveSixteen",
                   StreamBuilder().bits(16, 1).bits(5, 1).bits(3, 7).bits(12, 0xFFF).build(1),
                   EFI_INVALID_PARAMETER,
                   {}});
  // The stream needs 7 bytes; the header admits 4 of them.
  cases.push_back(
      {"StreamLongerThanItsCompressedSize", singleSymbolBlock(2, 'A').build(2, 4), EFI_INVALID_PARAMETER, {}});
  return cases;
}

// The decoder's table lookups, word loads and word copies answer as the
// algorithm read bit by bit does: the same status, and on success the same
// bytes.
void expectPlainDecoderAgrees(const std::vector<uint8_t> &data, const test::Decoded &decoded) {
  uint32_t destination = 0;
  if (data.size() >= 8) std::memcpy(&destination, data.data() + 4, sizeof(destination));
  fuzz::PlainDecoded plain = fuzz::plainUefiDecompress(data.data(), static_cast<uint32_t>(data.size()), destination);
  EXPECT_EQ(decoded.status, plain.status);
  if (plain.status == EFI_SUCCESS && decoded.status == EFI_SUCCESS) {
    EXPECT_EQ(decoded.output, plain.output);
  }
}

TEST(UefiDecompress, CraftedStreams) {
  for (const CraftedCase &c : craftedCases()) {
    SCOPED_TRACE(c.name);
    test::Decoded decoded = test::decodeFenced(EFI_STANDARD_COMPRESSION, c.data);
    EXPECT_EQ(decoded.status, c.status);
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(decoded.output, c.output);
    }
    EXPECT_TRUE(decoded.fences_intact);
    expectPlainDecoderAgrees(c.data, decoded);
  }
}

TEST(UefiDecompress, HeaderChecksComeBeforeDecoding) {
  std::vector<uint8_t> good = image::compress::encodeStandard(sample::text(3000));
  uint32_t destination = 0;
  uint32_t scratch_size = 0;
  EXPECT_EQ(UefiDecompressGetInfo(good.data(), 7, &destination, &scratch_size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(scratch_size, UEFI_DECOMPRESS_SCRATCH_SIZE) << "the scratch size is set even on failure";
  ASSERT_EQ(UefiDecompressGetInfo(good.data(), good.size(), &destination, &scratch_size), EFI_SUCCESS);
  EXPECT_EQ(destination, 3000u);

  std::vector<uint8_t> out(3000);
  std::vector<uint64_t> scratch(UEFI_DECOMPRESS_SCRATCH_SIZE / 8 + 1);
  auto size = static_cast<uint32_t>(good.size());
  struct {
    const char *name;
    uint32_t source_size, destination_size, scratch_size;
  } const kCases[] = {
      {"ScratchOneByteShort", size, 3000, UEFI_DECOMPRESS_SCRATCH_SIZE - 1},
      {"SourceShorterThanItsHeader", 7, 3000, UEFI_DECOMPRESS_SCRATCH_SIZE},
      {"SourceShorterThanTheCompressedSize", size - 1, 3000, UEFI_DECOMPRESS_SCRATCH_SIZE},
      {"DestinationNotTheOriginalSize", size, 2999, UEFI_DECOMPRESS_SCRATCH_SIZE},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        UefiDecompress(good.data(), c.source_size, out.data(), c.destination_size, scratch.data(), c.scratch_size),
        EFI_INVALID_PARAMETER);
  }
  // An original size of 0 succeeds before the other checks and writes nothing.
  std::vector<uint8_t> empty = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  std::memset(scratch.data(), 0x77, 64);
  EXPECT_EQ(UefiDecompress(empty.data(), 8, nullptr, 0, scratch.data(), UEFI_DECOMPRESS_SCRATCH_SIZE), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(scratch.data())[0], 0x77);
}

// Data made with the published 4-bit parameters fails the first, 5-bit
// attempt and decodes on the retry; Tiano data decodes at once.
// Data of the 4-bit width must fail the 5-bit reading, tried first, or it
// expands into other bytes: also data with no match at all (random bytes),
// where every bit string reads as literals.
TEST(UefiDecompress, PositionWidthIsTriedFiveThenFour) {
  const std::vector<uint8_t> kInputs[] = {sample::mixed(200000), sample::randomBytes(10000), sample::randomish(5000),
                                          std::vector<uint8_t>(1, 0x42)};
  for (const std::vector<uint8_t> &input : kInputs) {
    SCOPED_TRACE(input.size());
    std::vector<uint8_t> efi = image::compress::encodeStandard(input, StandardVariant::kEfi);
    std::vector<uint8_t> tiano = image::compress::encodeStandard(input, StandardVariant::kTiano);
    std::vector<uint8_t> out(input.size());
    std::vector<uint64_t> scratch(UEFI_DECOMPRESS_SCRATCH_SIZE / 8 + 1);
    EXPECT_FALSE(UefiDecode(efi.data(), out.data(), scratch.data(), 5));
    EXPECT_TRUE(UefiDecode(efi.data(), out.data(), scratch.data(), 4));
    EXPECT_EQ(out, input);
    EXPECT_TRUE(UefiDecode(tiano.data(), out.data(), scratch.data(), 5));
    EXPECT_EQ(out, input);

    EXPECT_EQ(test::decodeFenced(EFI_STANDARD_COMPRESSION, efi).output, input);
  }
}

TEST(UefiDecompress, PositionSetHoldsThirtyOneSymbols) {
  std::vector<uint8_t> out(1);
  std::vector<uint64_t> scratch(UEFI_DECOMPRESS_SCRATCH_SIZE / 8 + 1);
  EXPECT_TRUE(UefiDecode(singleSymbolBlock(1, 'A', 30).build(1).data(), out.data(), scratch.data(), 5));
  EXPECT_FALSE(UefiDecode(singleSymbolBlock(1, 'A', 31).build(1).data(), out.data(), scratch.data(), 5));
}

// Repeats of every short period, ending at every distance from the end of
// the output: the matches copy overlapping bytes, by words while the output
// has room past them and byte by byte at its very end.
TEST(UefiDecompress, OverlappingMatchesUpToTheLastByte) {
  for (uint32_t period = 1; period <= 9; ++period) {
    std::vector<uint8_t> pattern = sample::randomBytes(period, period);
    for (size_t size = period + 3; size <= period + 300; ++size) {
      std::vector<uint8_t> input(size);
      for (size_t i = 0; i < size; ++i) input[i] = pattern[i % period];
      test::Decoded decoded = test::decodeFenced(EFI_STANDARD_COMPRESSION, image::compress::encodeStandard(input));
      ASSERT_EQ(decoded.status, EFI_SUCCESS) << "period " << period << ", " << size << " bytes";
      ASSERT_EQ(decoded.output, input) << "period " << period << ", " << size << " bytes";
      ASSERT_TRUE(decoded.fences_intact) << "period " << period << ", " << size << " bytes";
    }
  }
}

// Damaged data: every outcome is a status, never a write outside the
// output or the scratch. Single bit flips across the whole stream, cut-off
// streams, and bursts of random bytes.
TEST(UefiDecompress, DamagedDataFailsCleanly) {
  std::vector<uint8_t> input = sample::mixed(20000);
  std::vector<uint8_t> good = image::compress::encodeStandard(input, StandardVariant::kTiano);
  std::mt19937 rng(7);
  int failures = 0;
  auto check = [&](const std::vector<uint8_t> &damaged) {
    test::Decoded decoded = test::decodeFenced(EFI_STANDARD_COMPRESSION, damaged);
    EXPECT_TRUE(decoded.status == EFI_SUCCESS || decoded.status == EFI_INVALID_PARAMETER) << decoded.status;
    EXPECT_TRUE(decoded.fences_intact);
    expectPlainDecoderAgrees(damaged, decoded);
    failures += decoded.status != EFI_SUCCESS;
  };
  for (size_t bit = 8 * 8; bit < good.size() * 8; bit += 13) {
    std::vector<uint8_t> damaged = good;
    damaged[bit / 8] ^= 1 << (bit % 8);
    check(damaged);
  }
  for (size_t cut = 9; cut < good.size(); cut += good.size() / 16) {
    std::vector<uint8_t> damaged(good.begin(), good.begin() + cut);
    check(damaged);
  }
  for (int round = 0; round < 40; ++round) {
    std::vector<uint8_t> damaged = good;
    size_t at = 8 + rng() % (good.size() - 8);
    for (size_t i = at; i < std::min(good.size(), at + 16); ++i) damaged[i] = static_cast<uint8_t>(rng());
    check(damaged);
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
