/*
 * Checks how the HOB list grows at the bottom of a memory range and what its services return.
 * Tests set up a CoreHarness over a range, call a service through harness.services() and then read
 * the PHIT, whose end-of-list and free-memory fields record the outcome. Appending puts the new
 * HOB where the end marker stood and writes the marker again behind it, so several checks compare
 * addresses with the old end. The remaining tests cover the boot mode and the memory allocation
 * record.
 */
#include "core/hob_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/support/core_harness.h"

namespace {

using test::CoreHarness;

TEST(HobList, PhitHoldsItsCreationValues) {
  constexpr uint32_t kBase = board::kPeiTempRamBase;
  constexpr uint32_t kSize = 0x3F000;
  CoreHarness harness(kBase, kSize);
  const EFI_HOB_HANDOFF_INFO_TABLE *phit = harness.phit();
  EXPECT_EQ(phit->Header.HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(phit->Header.HobLength, 56);
  EXPECT_EQ(phit->Header.Reserved, 0u);
  EXPECT_EQ(phit->Version, 9u);
  EXPECT_EQ(phit->BootMode, 0u);
  EXPECT_EQ(phit->EfiMemoryTop, uint64_t{kBase} + kSize);
  EXPECT_EQ(phit->EfiMemoryBottom, kBase);
  EXPECT_EQ(phit->EfiFreeMemoryTop, uint64_t{kBase} + kSize);
  // The PHIT takes 56 bytes and the end marker 8, so free memory starts 64 bytes above the base,
  // while EfiEndOfHobList points at the marker itself.
  EXPECT_EQ(phit->EfiFreeMemoryBottom, kBase + 64u);
  EXPECT_EQ(phit->EfiEndOfHobList, kBase + 56u);
  auto *end = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(uintptr_t{kBase + 56});
  EXPECT_EQ(end->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(end->HobLength, 8);
  EXPECT_EQ(end->Reserved, 0u);
}

struct CreateHobCase {
  uint16_t length;
  uint16_t expected_length;  // 0: nothing appended
};

class CreateHobLengths : public testing::TestWithParam<CreateHobCase> {};

TEST_P(CreateHobLengths, RoundsUpToEightAndKeepsTheEndHobBehind) {
  CoreHarness harness;
  uint64_t old_end = harness.phit()->EfiEndOfHobList;
  void *hob = nullptr;
  // A length of 9 becomes (9 + 7) & ~7 = 16, and both the end of the list and the HOB's own length
  // field must show 16.
  ASSERT_EQ(PeiCreateHob(harness.services(), 0x1234, GetParam().length, &hob), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(hob), old_end);
  EXPECT_EQ(harness.phit()->EfiEndOfHobList, old_end + GetParam().expected_length);
  EXPECT_EQ(harness.phit()->EfiFreeMemoryBottom, harness.phit()->EfiEndOfHobList + 8);
  auto *header = static_cast<EFI_HOB_GENERIC_HEADER *>(hob);
  if (GetParam().expected_length == 0) {
    // The header is overwritten at once by the end-of-list HOB.
    EXPECT_EQ(header->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
  } else {
    EXPECT_EQ(header->HobType, 0x1234);
    EXPECT_EQ(header->HobLength, GetParam().expected_length);
  }
}

// 0xFFF1 rounds up to 0xFFF8, the largest multiple of eight that a 16-bit length can hold.
INSTANTIATE_TEST_SUITE_P(Lengths, CreateHobLengths,
                         testing::Values(CreateHobCase{0, 0}, CreateHobCase{1, 8}, CreateHobCase{8, 8},
                                         CreateHobCase{9, 16}, CreateHobCase{0xFFF1, 0xFFF8},
                                         CreateHobCase{0xFFF8, 0xFFF8}));

TEST(HobList, ExactlyTheFreeSpaceFitsAndTheNextRequestFails) {
  CoreHarness harness(board::kPeiTempRamBase, 64 + 24);  // PHIT, end HOB, 16 bytes to spare
  void *hob = nullptr;
  // The HOB replaces the old end marker and the marker moves up by 24, so 56 + 24 + 8 = 88 bytes
  // fill the range exactly.
  ASSERT_EQ(PeiCreateHob(harness.services(), 0x99, 24, &hob), EFI_SUCCESS);
  EXPECT_EQ(harness.phit()->EfiFreeMemoryBottom, harness.phit()->EfiFreeMemoryTop);
  // Even one byte is rounded up to eight, and none are left.
  EXPECT_EQ(PeiCreateHob(harness.services(), 0x99, 1, &hob), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(hob, harness.phit()) << "a failed request leaves the PHIT in *Hob";
}

TEST(HobList, LengthsAboveTheFieldLimitAreRefused) {
  CoreHarness harness;
  uint64_t old_end = harness.phit()->EfiEndOfHobList;
  void *hob = nullptr;
  // Rounding 0xFFF9 up to eight gives 0x10000, which does not fit the 16-bit length field; the
  // list must stay as it was.
  EXPECT_EQ(PeiCreateHob(harness.services(), 0x99, 0xFFF9, &hob), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hob, harness.phit());
  EXPECT_EQ(harness.phit()->EfiEndOfHobList, old_end);
}

TEST(HobList, CreatingHobsNeverMovesEarlierOnes) {
  CoreHarness harness;
  void *first = nullptr;
  void *second = nullptr;
  ASSERT_EQ(PeiCreateHob(harness.services(), 0x77, 16, &first), EFI_SUCCESS);
  // Byte 8 is the first one behind the generic header, so this marks the payload without touching
  // the header.
  static_cast<uint8_t *>(first)[8] = 0xAB;
  ASSERT_EQ(PeiCreateHob(harness.services(), 0x78, 32, &second), EFI_SUCCESS);
  EXPECT_EQ(static_cast<uint8_t *>(first)[8], 0xAB);
  EXPECT_EQ(static_cast<uint8_t *>(second), static_cast<uint8_t *>(first) + 16);
}

TEST(HobList, BootModeServices) {
  CoreHarness harness;
  EFI_BOOT_MODE mode = 0xFF;
  EXPECT_EQ(PeiGetBootMode(harness.services(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PeiSetBootMode(harness.services(), BOOT_ON_S3_RESUME), EFI_SUCCESS);
  EXPECT_EQ(PeiGetBootMode(harness.services(), &mode), EFI_SUCCESS);
  EXPECT_EQ(mode, BOOT_ON_S3_RESUME);
  // No validation: any value is stored.
  EXPECT_EQ(PeiSetBootMode(harness.services(), 0xDEAD), EFI_SUCCESS);
  EXPECT_EQ(harness.phit()->BootMode, 0xDEADu);
  void *list = nullptr;
  EXPECT_EQ(PeiGetHobList(harness.services(), &list), EFI_SUCCESS);
  EXPECT_EQ(list, harness.phit());
}

TEST(HobList, MemoryAllocationBuilderWritesTheWholeRecord) {
  CoreHarness harness;
  // The record will start at the present end marker; 64 bytes of fill cover its 48 bytes and the
  // 8-byte marker behind it.
  uint8_t *tail = reinterpret_cast<uint8_t *>(uintptr_t{harness.phit()->EfiEndOfHobList});
  std::fill(tail, tail + 64, 0xCC);  // the builder must not rely on cleared memory
  ASSERT_EQ(PeiBuildMemoryAllocationHob(harness.services(), 0x51000000, 0x2000, nullptr, EfiBootServicesCode),
            EFI_SUCCESS);
  auto *hob = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION *>(tail);
  EXPECT_EQ(hob->Header.HobType, EFI_HOB_TYPE_MEMORY_ALLOCATION);
  EXPECT_EQ(hob->Header.HobLength, 48);
  EFI_GUID zero{};
  EXPECT_EQ(std::memcmp(&hob->AllocDescriptor.Name, &zero, sizeof(zero)), 0);
  EXPECT_EQ(hob->AllocDescriptor.MemoryBaseAddress, 0x51000000u);
  EXPECT_EQ(hob->AllocDescriptor.MemoryLength, 0x2000u);
  EXPECT_EQ(hob->AllocDescriptor.MemoryType, EfiBootServicesCode);
  for (uint8_t byte : hob->AllocDescriptor.Reserved) EXPECT_EQ(byte, 0);
}

}  // namespace
