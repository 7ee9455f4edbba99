/*
 * Checks the memory and 64-bit arithmetic helpers at their edges: overlapping copies, unaligned
 * fills, signed comparison, division by zero and oversized shifts. The copy and division tests are
 * parameterized, so a new case is one more row in their value lists. Expected copies are built
 * through a separate buffer, while the other results are written out as constants. The tests share
 * no state, so their order does not matter.
 */
#include "platform/base_lib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace {

// Offsets and length in bytes within the 96-byte buffer of the test. Both source + length and
// destination + length must stay within 96; the row {0, 48, 48} reaches exactly that.
struct CopyCase {
  size_t source;
  size_t destination;
  size_t length;
};

class CopyMemOverlap : public testing::TestWithParam<CopyCase> {};

// With {0, 1, 40}, bytes 0 to 39 hold 1 to 40 and must arrive unchanged at bytes 1 to 40. A plain
// ascending byte loop would instead spread the first 1 over the whole range.
TEST_P(CopyMemOverlap, EqualsACopyThroughATemporaryBuffer) {
  std::vector<uint8_t> memory(96);
  // Gives the bytes the values 1 to 96, all different, so a byte taken from the wrong place shows
  // up.
  std::iota(memory.begin(), memory.end(), 1);
  std::vector<uint8_t> expected = memory;
  std::vector<uint8_t> temporary(expected.begin() + GetParam().source,
                                 expected.begin() + GetParam().source + GetParam().length);
  std::copy(temporary.begin(), temporary.end(), expected.begin() + GetParam().destination);

  // Copied before CopyMem runs, because that call changes memory and the second copy needs the
  // same starting bytes.
  std::vector<uint8_t> service_memory = memory;
  CopyMem(memory.data() + GetParam().destination, memory.data() + GetParam().source, GetParam().length);
  EXPECT_EQ(memory, expected);
  // The services table's entry, with the PI signature, copies the same way.
  PeiCopyMem(service_memory.data() + GetParam().destination, service_memory.data() + GetParam().source,
             GetParam().length);
  EXPECT_EQ(service_memory, expected);
}

// Both directions, overlapping by less and more than a word, with equal and
// different misalignments, and degenerate lengths.
INSTANTIATE_TEST_SUITE_P(Cases, CopyMemOverlap,
                         testing::Values(CopyCase{0, 1, 40}, CopyCase{1, 0, 40}, CopyCase{3, 7, 50}, CopyCase{7, 3, 50},
                                         CopyCase{2, 5, 33}, CopyCase{5, 2, 33}, CopyCase{0, 4, 64}, CopyCase{4, 0, 64},
                                         CopyCase{10, 12, 3}, CopyCase{12, 10, 3}, CopyCase{0, 48, 48},
                                         CopyCase{1, 1, 20}, CopyCase{9, 5, 0}, CopyCase{0, 2, 2}));

TEST(SetMem, FillsExactlyTheRangeAtEveryAlignment) {
  for (size_t offset = 0; offset < 4; offset++) {
    for (size_t size : {0u, 1u, 3u, 4u, 5u, 17u}) {
      // The 0xEE filler shows writes outside the range. The furthest fill, offset 3 with size 17,
      // ends before byte 20 of 32, so there are bytes to check after it in each case.
      std::vector<uint8_t> memory(32, 0xEE);
      SetMem(memory.data() + offset, size, 0x42);
      for (size_t i = 0; i < memory.size(); i++) {
        bool inside = i >= offset && i < offset + size;
        ASSERT_EQ(memory[i], inside ? 0x42 : 0xEE) << "offset " << offset << " size " << size << " byte " << i;
      }
    }
  }
}

// The first two bytes are equal, so the third decides. The result is the difference itself, not
// just its sign: -255 one way and 255 the other.
TEST(CompareMem, ComparesBytesAsSignedNumbers) {
  const uint8_t a[] = {1, 2, 0x80};
  const uint8_t b[] = {1, 2, 0x7F};
  EXPECT_EQ(CompareMem(a, a, 3), 0);
  // 0x80 is -128 as a signed byte, so it sorts before 0x7F.
  EXPECT_EQ(CompareMem(a, b, 3), -128 - 127);
  EXPECT_EQ(CompareMem(b, a, 3), 127 + 128);
}

struct DivideCase {
  uint64_t dividend;
  uint32_t divisor;
  uint64_t quotient;
  uint32_t remainder;
};

class Divide64By32Cases : public testing::TestWithParam<DivideCase> {};

TEST_P(Divide64By32Cases, QuotientAndRemainder) {
  // Starts with a value that no row expects, so a call that leaves the remainder unwritten fails
  // even where the answer is 0.
  uint32_t remainder = 0xAAAAAAAA;
  EXPECT_EQ(Divide64By32(GetParam().dividend, GetParam().divisor, &remainder), GetParam().quotient);
  EXPECT_EQ(remainder, GetParam().remainder);
  // The remainder pointer is optional; the quotient must be the same without it.
  EXPECT_EQ(Divide64By32(GetParam().dividend, GetParam().divisor, nullptr), GetParam().quotient);
}

// The second row has a quotient wider than 32 bits: 0xFFFFFFFF times 0x100000001 is exactly 2^64 -
// 1, so the remainder is 0. The row with 5 / 9 covers a dividend smaller than the divisor.
INSTANTIATE_TEST_SUITE_P(Cases, Divide64By32Cases,
                         testing::Values(DivideCase{100, 7, 14, 2},
                                         DivideCase{0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFF, 0x100000001ull, 0},
                                         DivideCase{0x123456789ABCDEF0ull, 1, 0x123456789ABCDEF0ull, 0},
                                         DivideCase{5, 9, 0, 5},
                                         // A zero divisor never traps: all-ones quotient, low half as remainder.
                                         DivideCase{0x123456789ABCDEF0ull, 0, 0xFFFFFFFFFFFFFFFFull, 0x9ABCDEF0}));

// C++ leaves a shift by the full width or more undefined, so the helpers must handle 64 and above
// themselves. A count of 63 is the largest that still keeps a bit.
TEST(Shifts, CountsOfSixtyFourOrMoreGiveZero) {
  EXPECT_EQ(ShiftLeft64(1, 63), 0x8000000000000000ull);
  EXPECT_EQ(ShiftLeft64(1, 64), 0u);
  EXPECT_EQ(ShiftRight64(0x8000000000000000ull, 63), 1u);
  EXPECT_EQ(ShiftRight64(~0ull, 64), 0u);
  EXPECT_EQ(ShiftRight64(~0ull, 1000), 0u);
}

}  // namespace
