/*
 * Takes dependency expressions from text to byte code and back, then judges and evaluates the
 * bytes. The assembler also accepts unsound expressions, which lets the evaluation test write
 * malformed byte code as text. The fault check reports the word where an expression goes wrong,
 * while the evaluator just answers false. Both enforce the same limit of 256 operands, so a change
 * to one needs the matching change in the other.
 */
#include "image/depex.h"

#include <gtest/gtest.h>

#include "image/guid.h"
#include "pi_firmware_volume.h"

namespace {

constexpr const char *kA = "11111111-2222-3333-4444-555555555555";
constexpr const char *kB = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";

// Gives 17 bytes, the opcode and the 16 bytes of the GUID; the tests that cut an expression short
// count on this length.
image::Bytes withGuid(uint8_t opcode, const char *guid) {
  image::Bytes out{opcode};
  image::Bytes bytes = image::guidBytes(image::parseGuid(guid));
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

image::Bytes concat(std::initializer_list<image::Bytes> parts) {
  image::Bytes out;
  for (const auto &part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(Depex, AssemblesEveryOpcode) {
  struct Case {
    std::string text;
    image::Bytes expected;
  };
  const Case cases[] = {
      {"TRUE END", {EFI_DEP_TRUE, EFI_DEP_END}},
      {"false not end", {EFI_DEP_FALSE, EFI_DEP_NOT, EFI_DEP_END}},
      {std::string("PUSH ") + kA + " PUSH " + kB + " AND END",
       concat({withGuid(EFI_DEP_PUSH, kA), withGuid(EFI_DEP_PUSH, kB), {EFI_DEP_AND, EFI_DEP_END}})},
      {std::string("PUSH ") + kA + "\n  PUSH " + kB + "\tOR NOT END",
       concat({withGuid(EFI_DEP_PUSH, kA), withGuid(EFI_DEP_PUSH, kB), {EFI_DEP_OR, EFI_DEP_NOT, EFI_DEP_END}})},
      {std::string("BEFORE ") + kA + " END", concat({withGuid(EFI_DEP_BEFORE, kA), {EFI_DEP_END}})},
      {std::string("AFTER ") + kB, withGuid(EFI_DEP_AFTER, kB)},
      {"SOR TRUE END", {EFI_DEP_SOR, EFI_DEP_TRUE, EFI_DEP_END}},
      {"END", {EFI_DEP_END}},  // broken on purpose: what is written is stored
  };
  for (const Case &c : cases) {
    image::Bytes bytes = image::assembleDepex(c.text);
    EXPECT_EQ(bytes, c.expected) << c.text;
    // The bytes are compared and not the text, since lower case, tabs and line breaks of the input
    // need not come back from the disassembler.
    EXPECT_EQ(image::assembleDepex(image::disassembleDepex(bytes)), bytes) << c.text;
  }
}

TEST(Depex, BadTextNamesTheWord) {
  struct Case {
    std::string text;
    std::string message_part;
  };
  // Words are counted from 1, so MAYBE is word 2. The last GUID has 11 digits in its final group
  // where 12 are needed.
  const Case cases[] = {
      {"", "empty"},
      {"TRUE MAYBE END", "word 2: unknown opcode \"MAYBE\""},
      {"PUSH", "PUSH needs a GUID"},
      {"PUSH AND END", "\"AND\" is not a GUID"},
      {"PUSH 11111111-2222-3333-4444-55555555555 END", "is not a GUID"},
  };
  for (const Case &c : cases) {
    try {
      image::assembleDepex(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const image::ImageError &error) {
      EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << error.what();
    }
  }
}

// What a build refuses: byte code the core would always find false, or
// would read past.
TEST(Depex, PeiFaultNamesTheWord) {
  struct Case {
    image::Bytes expression;
    std::string fault;  // empty: a sound PEI depex
  };
  const image::Bytes push_a = withGuid(EFI_DEP_PUSH, kA);
  image::Bytes cut_push = push_a;
  // Keeps the opcode and 8 of the 16 GUID bytes.
  cut_push.resize(9);
  image::Bytes full_stack;
  for (int i = 0; i < 256; ++i) full_stack.push_back(EFI_DEP_TRUE);
  // The copy must be taken here, before the ANDs are added: it becomes 257 operands, one over the
  // limit. The original goes on with 255 ANDs, which bring 256 operands down to the single one END
  // needs.
  image::Bytes too_many = full_stack;
  too_many.push_back(EFI_DEP_TRUE);
  for (int i = 0; i < 255; ++i) full_stack.push_back(EFI_DEP_AND);
  full_stack.push_back(EFI_DEP_END);
  // A PUSH and its GUID count as two words, so the OR after push_a is word 3.
  const Case cases[] = {
      {{EFI_DEP_TRUE, EFI_DEP_END}, ""},
      {concat({push_a, withGuid(EFI_DEP_PUSH, kB), {EFI_DEP_OR, EFI_DEP_NOT, EFI_DEP_END}}), ""},
      {full_stack, ""},
      {push_a, "no END"},
      {{}, "no END"},
      {{EFI_DEP_AND, EFI_DEP_END}, "word 1: AND needs two operands, and none is there"},
      {concat({push_a, {EFI_DEP_OR, EFI_DEP_END}}), "word 3: OR needs two operands, and only one is there"},
      {{EFI_DEP_NOT, EFI_DEP_END}, "word 1: NOT needs an operand"},
      {concat({{EFI_DEP_END}, push_a}), "word 1: END needs exactly one operand left, and none is"},
      {{EFI_DEP_TRUE, EFI_DEP_TRUE, EFI_DEP_END}, "word 3: END needs exactly one operand left, and 2 are"},
      {{EFI_DEP_TRUE, EFI_DEP_END, EFI_DEP_TRUE}, "word 3: nothing after END is read"},
      {concat({withGuid(EFI_DEP_BEFORE, kA), {EFI_DEP_END}}), "word 1: BEFORE is not for a PEI depex"},
      {concat({push_a, withGuid(EFI_DEP_AFTER, kB), {EFI_DEP_END}}), "word 3: AFTER is not for a PEI depex"},
      {{EFI_DEP_SOR, EFI_DEP_TRUE, EFI_DEP_END}, "word 1: SOR is not for a PEI depex"},
      {{EFI_DEP_TRUE, 0x42, EFI_DEP_END}, "word 2: 0x42 is no depex opcode"},
      {cut_push, "word 1: PUSH is cut short"},
      {too_many, "word 257: more than 256 operands"},
  };
  for (const Case &c : cases) {
    std::string fault = image::peiDepexFault(c.expression);
    // The text is cut to 80 characters because the expressions with hundreds of operands would
    // flood the trace.
    SCOPED_TRACE(image::disassembleDepex(c.expression).substr(0, 80));
    if (c.fault.empty()) {
      EXPECT_EQ(fault, "");
    } else {
      // Searching backwards from position 0 finds the text only at the very start, so a fault may
      // go on after the expected part.
      EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << fault;
    }
  }
}

TEST(Depex, DisassemblyShowsUndefinedOpcodesAndCutGuids) {
  image::Bytes bytes = withGuid(EFI_DEP_PUSH, kA);
  bytes.resize(10);
  EXPECT_EQ(image::disassembleDepex(bytes), "PUSH <truncated>");
  EXPECT_EQ(image::disassembleDepex(image::Bytes{0x06, 0x42, 0x08}), "TRUE 0x42 END");
}

}  // namespace

TEST(DepexEvaluation, MalformedExpressionsAreFalseAndOperandsFollowThePpis) {
  const std::string a = kA;
  const std::string b = kB;
  const EFI_GUID guid_a = image::parseGuid(kA);
  struct Case {
    std::string text;
    bool a_installed;
    bool expected;
  };
  const Case cases[] = {
      {"TRUE END", false, true},
      {"END", false, false},
      {"TRUE TRUE END", false, false},
      {"TRUE AND END", false, false},
      {"TRUE", false, false},  // no END before the bytes end
      {"PUSH " + a + " PUSH " + b + " OR END", false, false},
      {"PUSH " + a + " PUSH " + b + " OR END", true, true},
      {"PUSH " + a + " NOT END", true, false},
      {"BEFORE " + a + " END", true, false},
      {"SOR TRUE END", false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Only the first GUID can be installed; the second is missing in each case, so OR depends on
    // a_installed alone.
    auto installed = [&](const EFI_GUID &guid) { return c.a_installed && image::sameGuid(guid, guid_a); };
    EXPECT_EQ(image::evaluateDepex(image::assembleDepex(c.text), installed), c.expected);
  }
  std::string pushes;
  for (int i = 0; i < 256; i++) pushes += "TRUE ";
  auto none = [](const EFI_GUID &) { return false; };
  std::string ands;
  for (int i = 0; i < 255; i++) ands += "AND ";
  EXPECT_TRUE(image::evaluateDepex(image::assembleDepex(pushes + ands + "END"), none)) << "256 operands fit";
  // 257 TRUEs and 256 ANDs would leave exactly one operand, so the expression is balanced and only
  // the operand limit can make it false.
  EXPECT_FALSE(image::evaluateDepex(image::assembleDepex(pushes + "TRUE " + ands + "AND END"), none))
      << "the 257th does not";
}
