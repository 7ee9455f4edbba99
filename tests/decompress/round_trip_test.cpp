// Both encoders of the image tools through both decoders of the firmware,
// over inputs of the shapes firmware sections have.
#include <gtest/gtest.h>

#include <string>

#include "image/compress/lzma_encoder.h"
#include "image/compress/standard_encoder.h"
#include "tests/decompress/decode_helpers.h"
#include "tests/decompress/sample_data.h"

namespace {

using image::compress::StandardVariant;

// The order must match kCodecNames in caseName, which is indexed by the enumerator's value.
enum class Codec { kStandardTiano, kStandardEfi, kLzma, kLzmaWithEndMark };

// Holds a function instead of the bytes, so an input is built when its test runs and not during
// static initialization. Lambdas in the table must stay without captures to convert to this
// pointer type.
struct Input {
  const char *name;
  std::vector<uint8_t> (*make)();
};

std::vector<uint8_t> alternating() {
  std::vector<uint8_t> out(30000);
  for (size_t i = 0; i < out.size(); ++i) out[i] = i % 2 ? 0x00 : 0xFF;
  return out;
}

// Tests refer to entries by index, and the names become part of the test names, so they must be
// unique and contain just letters, digits or underscores. The sizes next to 4096 and 8192 catch
// errors at the edges of power-of-two blocks and windows, and the run of 70000 goes past what 16
// bits can count.
const Input kInputs[] = {
    {"Empty", [] { return std::vector<uint8_t>{}; }},
    {"OneByte", [] { return std::vector<uint8_t>{0x42}; }},
    {"RunOfOneByte", [] { return std::vector<uint8_t>(70000, 0xFF); }},
    {"Alternating", alternating},
    {"Random", [] { return sample::randomBytes(10000); }},
    {"Text", [] { return sample::text(100000); }},
    {"Code4095", [] { return sample::codeLike(4095); }},
    {"Code4096", [] { return sample::codeLike(4096); }},
    {"Code4097", [] { return sample::codeLike(4097); }},
    {"Mixed8191", [] { return sample::mixed(8191); }},
    {"Mixed8192", [] { return sample::mixed(8192); }},
    {"Mixed8193", [] { return sample::mixed(8193); }},
    {"MixedFewMegabytes", [] { return sample::mixed(3u << 20); }},
};

std::vector<uint8_t> encode(Codec codec, const std::vector<uint8_t> &input) {
  switch (codec) {
    case Codec::kStandardTiano: return image::compress::encodeStandard(input, StandardVariant::kTiano);
    case Codec::kStandardEfi: return image::compress::encodeStandard(input, StandardVariant::kEfi);
    case Codec::kLzma: return image::compress::encodeLzma(input);
    case Codec::kLzmaWithEndMark: return image::compress::encodeLzma(input, {.preset = 6, .end_marker = true});
  }
  // Reached only if the value is none of the enumerators, since each case returns.
  return {};
}

// Both standard variants map to the same type, so the decoder is not told which one it gets and
// has to find out by itself.
uint8_t typeOf(Codec codec) {
  return codec == Codec::kLzma || codec == Codec::kLzmaWithEndMark ? EFI_CUSTOMIZED_COMPRESSION
                                                                   : EFI_STANDARD_COMPRESSION;
}

class RoundTrip : public testing::TestWithParam<std::tuple<Codec, size_t>> {};

TEST_P(RoundTrip, DecodesToTheInputWithoutTouchingAnythingElse) {
  auto [codec, index] = GetParam();
  std::vector<uint8_t> input = kInputs[index].make();
  std::vector<uint8_t> encoded = encode(codec, input);
  test::Decoded decoded = test::decodeFenced(typeOf(codec), encoded);
  // A failed status ends the test here, as the output would mean nothing.
  ASSERT_EQ(decoded.status, EFI_SUCCESS);
  EXPECT_TRUE(decoded.output == input) << "decoded bytes differ from the input";
  EXPECT_TRUE(decoded.fences_intact);
}

// Joins codec and input name, so the pair of kLzma and index 0 becomes "Lzma_Empty".
std::string caseName(const testing::TestParamInfo<RoundTrip::ParamType> &info) {
  static const char *const kCodecNames[] = {"StandardTiano", "StandardEfi", "Lzma", "LzmaEndMark"};
  return std::string(kCodecNames[static_cast<int>(std::get<0>(info.param))]) + "_" +
         kInputs[std::get<1>(info.param)].name;
}

// Combine forms the full cross product: 4 codecs times 13 inputs give 52 tests. Range leaves out
// its end, so the indices run from 0 to 12, and a new entry in kInputs is picked up without a
// change here.
INSTANTIATE_TEST_SUITE_P(Inputs, RoundTrip,
                         testing::Combine(testing::Values(Codec::kStandardTiano, Codec::kStandardEfi, Codec::kLzma,
                                                          Codec::kLzmaWithEndMark),
                                          testing::Range(size_t{0}, std::size(kInputs))),
                         caseName);

// The encoders must really compress, and the Tiano window must reach
// beyond the 8 KiB of the published parameters.
TEST(StandardEncoder, CompressesTextAndUsesItsWholeWindow) {
  std::vector<uint8_t> text = sample::text(200000);
  // For 200000 bytes of text the limit is 70000 bytes.
  EXPECT_LT(image::compress::encodeStandard(text, StandardVariant::kTiano).size(), text.size() * 35 / 100);
  EXPECT_LT(image::compress::encodeStandard(text, StandardVariant::kEfi).size(), text.size() * 35 / 100);

  // 64 KiB of random bytes twice: only a window of more than 64 KiB sees the repeat.
  std::vector<uint8_t> twice = sample::randomBytes(65536);
  twice.insert(twice.end(), twice.begin(), twice.end());
  // Random bytes do not compress, so any saving must come from matches at distance 65536. With
  // 65536 / 20 = 3276, the Tiano result has to stay below 68812 bytes, about one copy, while the
  // EFI result has to exceed 127796, nearly both copies.
  size_t tiano = image::compress::encodeStandard(twice, StandardVariant::kTiano).size();
  size_t efi = image::compress::encodeStandard(twice, StandardVariant::kEfi).size();
  EXPECT_LT(tiano, 65536 + 65536 / 20);
  EXPECT_GT(efi, 2 * 65536 - 65536 / 20);
}

TEST(LzmaEncoder, HeaderCarriesPropertiesAndTheSize) {
  std::vector<uint8_t> input = sample::text(5000);
  std::vector<uint8_t> encoded = image::compress::encodeLzma(input);
  // Must stop the test on failure, because the lines below index the header bytes directly.
  ASSERT_GT(encoded.size(), 13u);
  EXPECT_EQ(encoded[0], (2 * 5 + 0) * 9 + 3) << "lc=3 lp=0 pb=2 of the default presets";
  // Assembled byte by byte as little-endian, independent of the host: 5000 is 0x1388, stored as 88
  // 13 00 00. The top byte is widened to unsigned first, because a shift by 24 as int could reach
  // the sign bit.
  uint32_t dictionary = encoded[1] | encoded[2] << 8 | encoded[3] << 16 | uint32_t{encoded[4]} << 24;
  EXPECT_EQ(dictionary, 5000u) << "the dictionary shrinks to the data";
  uint64_t size = 0;
  // Widening to 64 bits must come before the shift, which goes up to 56.
  for (int i = 0; i < 8; ++i) size |= uint64_t{encoded[5 + i]} << (8 * i);
  EXPECT_EQ(size, 5000u);
  EXPECT_LT(encoded.size(), input.size() / 3);
}

}  // namespace
