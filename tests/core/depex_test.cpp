#include "core/depex.h"

#include <gtest/gtest.h>

#include <string>

#include "core/ppi_database.h"
#include "image/depex.h"
#include "pi_firmware_volume.h"
#include "tests/support/core_harness.h"

namespace {

using test::CoreHarness;

constexpr const char *kA = "11111111-2222-3333-4444-555555555555";
constexpr const char *kB = "66666666-7777-8888-9999-AAAAAAAAAAAA";
EFI_GUID gInstalledGuid = {0x66666666, 0x7777, 0x8888, {0x99, 0x99, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}};  // kB
EFI_PEI_PPI_DESCRIPTOR gInstalled = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                     &gInstalledGuid, nullptr};

struct DepexCase {
  std::string text;  // A is never installed, B is
  bool expected;
};

class Depex : public testing::TestWithParam<DepexCase> {
 protected:
  Depex() { EXPECT_EQ(PeiInstallPpi(harness_.services(), &gInstalled), EFI_SUCCESS); }
  bool evaluate(const image::Bytes &code) {
    // At the end of a page of board memory: a read past the expression
    // would still be inside the mapping, but the bound must stop it first.
    auto *at = reinterpret_cast<uint8_t *>(uintptr_t{0x54001000} - code.size());
    std::copy(code.begin(), code.end(), at);
    at[code.size()] = EFI_DEP_END;  // what an unbounded walk would read next
    return PeiEvaluateDepex(harness_.services(), at, code.size());
  }
  CoreHarness harness_;
};

std::string push(const char *guid) { return std::string("PUSH ") + guid + " "; }

TEST_P(Depex, EvaluatesToItsValue) {
  EXPECT_EQ(evaluate(image::assembleDepex(GetParam().text)), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Expressions, Depex,
    testing::Values(DepexCase{"TRUE END", true}, DepexCase{"END", false}, DepexCase{"FALSE END", false},
                    DepexCase{push(kB) + "END", true}, DepexCase{push(kA) + "END", false},
                    DepexCase{push(kA) + push(kB) + "AND END", false}, DepexCase{push(kB) + push(kB) + "AND END", true},
                    DepexCase{push(kB) + push(kA) + "AND END", false}, DepexCase{push(kA) + push(kB) + "OR END", true},
                    DepexCase{push(kA) + push(kA) + "OR END", false}, DepexCase{push(kA) + "NOT END", true},
                    DepexCase{push(kB) + "NOT END", false}, DepexCase{"TRUE TRUE END", false},
                    DepexCase{"TRUE AND END", false}, DepexCase{"TRUE OR END", false}, DepexCase{"NOT END", false},
                    DepexCase{"TRUE TRUE AND END", true}, DepexCase{"TRUE FALSE OR NOT END", false},
                    DepexCase{std::string("BEFORE ") + kB + " END", false},
                    DepexCase{std::string("AFTER ") + kB + " END", false}, DepexCase{"TRUE SOR END", false},
                    // The section ends before END: FALSE, whatever follows it.
                    DepexCase{"TRUE", false}, DepexCase{push(kB), false}));

TEST_F(Depex, UndefinedOpcodesAndTruncatedGuidsAreFalse) {
  EXPECT_FALSE(evaluate({0x06, 0x0A, 0x08}));
  EXPECT_FALSE(evaluate({0x06, 0xFF, 0x08}));
  image::Bytes truncated = image::assembleDepex(push(kB) + "END");
  truncated.resize(10);  // PUSH and 9 of its 16 GUID bytes
  EXPECT_FALSE(evaluate(truncated));
  EXPECT_FALSE(evaluate({})) << "an empty section";
}

// A GUID further into the expression than an operand's offset reaches is
// looked up at once; the value is the same.
TEST_F(Depex, GuidsFarIntoALongExpressionCountLikeNearOnes) {
  std::string negations;
  for (int i = 0; i < 70000; i++) negations += "NOT ";
  EXPECT_TRUE(evaluate(image::assembleDepex("TRUE " + negations + push(kB) + "AND END")));
  EXPECT_FALSE(evaluate(image::assembleDepex("TRUE " + negations + push(kA) + "AND END")));
  EXPECT_TRUE(evaluate(image::assembleDepex("FALSE " + negations + push(kA) + "NOT OR END")));
}

// What a false expression tells the dispatcher it waits for: the one PPI it
// names, nothing (it stays false), or too much to say.
TEST_F(Depex, AFalseExpressionNamesWhatItWaitsFor) {
  EFI_GUID a = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
  const PEI_DEPEX_WAIT waitsForA = {PeiDepexWaitsForKey, PeiPpiGuidKey(&a)};
  const PEI_DEPEX_WAIT waitsForB = {PeiDepexWaitsForKey, PeiPpiGuidKey(&gInstalledGuid)};
  const PEI_DEPEX_WAIT waitsForAny = {PeiDepexWaitsForAny, 0};
  const PEI_DEPEX_WAIT waitsForNothing = {PeiDepexWaitsForNothing, 0};
  const struct {
    std::string text;
    PEI_DEPEX_WAIT wait;
  } cases[] = {
      {push(kA) + "END", waitsForA},
      {push(kA) + push(kA) + "AND END", waitsForA},
      {push(kB) + "NOT END", waitsForB},
      {push(kA) + push(kB) + "AND END", waitsForAny},
      {"FALSE END", waitsForNothing},
      {"TRUE TRUE END", waitsForNothing},
      // Cut short before END: FALSE whatever B does, but it named B.
      {"TRUE " + push(kB) + "AND", waitsForB},
  };
  for (const auto &c : cases) {
    image::Bytes code = image::assembleDepex(c.text);
    PEI_DEPEX_WAIT wait = {0x77, 0x77};
    EXPECT_FALSE(PeiEvaluateDepex(harness_.services(), code.data(), code.size(), &wait)) << c.text;
    EXPECT_EQ(wait.Kind, c.wait.Kind) << c.text;
    EXPECT_EQ(wait.Key, c.wait.Key) << c.text;
  }
  image::Bytes satisfied = image::assembleDepex(push(kB) + "END");
  PEI_DEPEX_WAIT untouched = {0x77, 0x77};
  EXPECT_TRUE(PeiEvaluateDepex(harness_.services(), satisfied.data(), satisfied.size(), &untouched));
  EXPECT_EQ(untouched.Kind, 0x77) << "a TRUE result waits for nothing";
}

TEST_F(Depex, TheStackHolds256Operands) {
  auto pushes = [](int count) {
    std::string text;
    for (int i = 0; i < count; i++) text += "TRUE ";
    for (int i = 1; i < count; i++) text += "AND ";
    return text + "END";
  };
  EXPECT_TRUE(evaluate(image::assembleDepex(pushes(256))));
  EXPECT_FALSE(evaluate(image::assembleDepex(pushes(257))));
  std::string guids;
  for (int i = 0; i < 257; i++) guids += push(kB);
  EXPECT_FALSE(evaluate(image::assembleDepex(guids + "END")));
}

}  // namespace
