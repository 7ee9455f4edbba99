/*
 * Runs the LZMA decoder on streams made by the image tools' encoder and then altered, to pin down
 * what it accepts, what it refuses and how much memory it needs. Tests of the size query and of
 * exact buffer limits call the decoder functions directly. The tests with altered streams go
 * through decodeFenced, which reports a status, the output and whether the fences around the
 * buffers survived. Many cases patch the 13-byte header in place, so the encoder's output must
 * keep its fixed layout: properties at byte 0, dictionary size at 1, output size at 5.
 */
#include "decompress/lzma_decompress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "image/compress/lzma_encoder.h"
#include "tests/decompress/decode_helpers.h"
#include "tests/decompress/sample_data.h"

namespace {

// Overwrites the 64-bit output size at bytes 5 to 12, leaving the compressed stream alone, so
// header and stream can be made to disagree. The vector must already hold the whole header, since
// nothing here grows it.
void setSize(std::vector<uint8_t> &data, uint64_t size) { std::memcpy(data.data() + 5, &size, 8); }
void setDictionary(std::vector<uint8_t> &data, uint32_t size) { std::memcpy(data.data() + 1, &size, 4); }

TEST(LzmaDecompress, GetInfoNeedsMoreThanTheHeaderAndUsesTheLowSizeWord) {
  std::vector<uint8_t> data = image::compress::encodeLzma(sample::text(100));
  uint32_t destination = 0;
  uint32_t scratch = 0;
  EXPECT_EQ(LzmaDecompressGetInfo(data.data(), 13, &destination, &scratch), EFI_INVALID_PARAMETER);
  ASSERT_EQ(LzmaDecompressGetInfo(data.data(), 14, &destination, &scratch), EFI_SUCCESS);
  EXPECT_EQ(destination, 100u);
  EXPECT_EQ(scratch, 65536u);
  // The high word 7 must be ignored: 0x0000000700000100 reports 0x100. The all-ones value, which
  // LZMA uses for an unknown size, gets no special treatment either and comes back as 0xFFFFFFFF.
  setSize(data, 0x0000000700000100ull);
  ASSERT_EQ(LzmaDecompressGetInfo(data.data(), data.size(), &destination, &scratch), EFI_SUCCESS);
  EXPECT_EQ(destination, 0x100u);
  setSize(data, ~0ull);
  ASSERT_EQ(LzmaDecompressGetInfo(data.data(), data.size(), &destination, &scratch), EFI_SUCCESS);
  EXPECT_EQ(destination, 0xFFFFFFFFu);
}

// Every way the header or the stream can be wrong ends in
// EFI_INVALID_PARAMETER, with nothing written outside the buffers.
TEST(LzmaDecompress, BadHeadersAndStreamsAreInvalid) {
  const std::vector<uint8_t> input = sample::codeLike(20000);
  const std::vector<uint8_t> good = image::compress::encodeLzma(input);
  const std::vector<uint8_t> marked = image::compress::encodeLzma(input, {.preset = 6, .end_marker = true});
  struct Case {
    const char *name;
    std::vector<uint8_t> data;
  };
  std::vector<Case> cases;
  {
    auto data = good;
    // The property byte is (pb * 5 + lp) * 9 + lc, so the largest valid value is (4 * 5 + 4) * 9 +
    // 8 = 224, and 225 is the first one past it.
    data[0] = 225;  // beyond pb = 4, lp = 4, lc = 8
    cases.push_back({"PropertiesOutOfRange", data});
  }
  {
    auto data = good;
    // This gives 13, which unpacks to lc = 4, lp = 1 and pb = 0. Each field is within its own
    // range, so only a check of the sum, here 5, can refuse it.
    data[0] = (0 * 5 + 1) * 9 + 4;  // lc + lp above 4
    cases.push_back({"LiteralBitsAboveFour", data});
  }
  cases.push_back({"TruncatedStream", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)});
  {
    auto data = marked;
    setSize(data, input.size() + 1);  // the end mark arrives one byte early
    cases.push_back({"EndMarkBeforeTheSize", data});
  }
  {
    auto data = good;
    setSize(data, input.size() + 1);  // without an end mark the stream runs dry
    cases.push_back({"SizeBeyondTheStream", data});
  }
  {
    auto data = good;
    setSize(data, input.size() - 1);  // no partial result: the stream goes on past the size
    cases.push_back({"SizeShortOfTheStream", data});
  }
  {
    auto data = good;
    data[13] = 0x80;  // the range coder's first byte must be 0
    cases.push_back({"BadRangeCoderStart", data});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::Decoded decoded = test::decodeFenced(EFI_CUSTOMIZED_COMPRESSION, c.data);
    EXPECT_EQ(decoded.status, EFI_INVALID_PARAMETER);
    EXPECT_TRUE(decoded.fences_intact);
  }
}

TEST(LzmaDecompress, OutputLimitAndScratchChecks) {
  const std::vector<uint8_t> input = sample::text(3000);
  const std::vector<uint8_t> data = image::compress::encodeLzma(input);
  std::vector<uint8_t> out(4000);
  // Elements of 64 bits give the scratch 8-byte alignment. The bound is in bytes, so dividing by 8
  // and adding one element rounds it up.
  std::vector<uint64_t> scratch(LzmaDecompressScratchBound(4000) / 8 + 1);
  auto size = static_cast<uint32_t>(data.size());
  // The three refusals each miss one limit by a single byte: 2999 of 3000 output bytes, 65535 of
  // 65536 scratch bytes, and 13 source bytes where 14 are needed.
  EXPECT_EQ(LzmaDecompress(data.data(), size, out.data(), 2999, scratch.data(), 65536), EFI_INVALID_PARAMETER)
      << "header size above the destination";
  EXPECT_EQ(LzmaDecompress(data.data(), size, out.data(), 3000, scratch.data(), 65535), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LzmaDecompress(data.data(), 13, out.data(), 3000, scratch.data(), 65536), EFI_INVALID_PARAMETER);
  // A small output needs no more than the 64 KiB of scratch, dictionary included.
  ASSERT_EQ(LzmaDecompress(data.data(), size, out.data(), 4000, scratch.data(), 65536), EFI_SUCCESS);
  // The destination was 4000 bytes but the stream yields 3000, so the comparison stops at the end
  // of the input.
  EXPECT_TRUE(std::equal(input.begin(), input.end(), out.begin()));
}

// Real sections declare dictionaries of megabytes. The dictionary only ever
// needs the output's size, and comes from the scratch behind the state.
TEST(LzmaDecompress, DictionaryIsCappedAtTheOutputAndBorrowedFromTheScratch) {
  const std::vector<uint8_t> input = sample::mixed(1u << 20);
  std::vector<uint8_t> data = image::compress::encodeLzma(input, {.preset = 9, .end_marker = false});
  // The encoder shrinks the dictionary to the data, so a large one has to be written into the
  // header by hand.
  setDictionary(data, 64u << 20);  // as a build with a 64 MiB dictionary would say
  test::Decoded decoded = test::decodeFenced(EFI_CUSTOMIZED_COMPRESSION, data);
  ASSERT_EQ(decoded.status, EFI_SUCCESS);
  EXPECT_TRUE(decoded.output == input);
  EXPECT_TRUE(decoded.fences_intact);

  std::vector<uint8_t> out(input.size());
  std::vector<uint64_t> scratch(LzmaDecompressScratchBound(input.size()) / 8);
  // The output is 1 MiB, so the capped dictionary is 1 MiB too, while this scratch leaves just 512
  // KiB after the first 64 KiB.
  EXPECT_EQ(LzmaDecompress(data.data(), data.size(), out.data(), input.size(), scratch.data(), 65536 + 512 * 1024),
            EFI_INVALID_PARAMETER)
      << "a dictionary that does not fit the scratch fails like any decoder error";
}

TEST(LzmaDecompress, DamagedDataFailsCleanly) {
  std::vector<uint8_t> input = sample::mixed(30000);
  std::vector<uint8_t> good = image::compress::encodeLzma(input);
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> damaged = good;
    // Damage starts at byte 13 or later, which keeps the header valid and sends every round into
    // the stream decoding itself.
    size_t at = 13 + rng() % (good.size() - 13);
    unsigned burst = 1 + rng() % 8;
    // The XOR value is 1 to 255, never 0, so each byte touched really changes. The burst is
    // clipped at the end of the data.
    for (size_t i = at; i < std::min(good.size(), at + burst); ++i) damaged[i] ^= static_cast<uint8_t>(1 + rng() % 255);
    if (round % 10 == 0) damaged.resize(13 + rng() % (good.size() - 13));
    test::Decoded decoded = test::decodeFenced(EFI_CUSTOMIZED_COMPRESSION, damaged);
    // Success is allowed because this format carries no checksum: damaged bytes may still decode
    // to wrong output of the right size.
    EXPECT_TRUE(decoded.status == EFI_SUCCESS || decoded.status == EFI_INVALID_PARAMETER) << decoded.status;
    EXPECT_TRUE(decoded.fences_intact);
  }
}

}  // namespace
