#include "platform/guid_hob.h"

#include <gtest/gtest.h>

#include "tests/statuscode/platform_fixture.h"

namespace {

constexpr EFI_GUID kA = {0xAAAAAAAA, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr EFI_GUID kB = {0xBBBBBBBB, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

class GuidHob : public test::PlatformFixture {};

TEST_F(GuidHob, BuildThenFindEachInListOrder) {
  auto *a1 = static_cast<uint8_t *>(BuildGuidHob(services(), &kA, 5));
  auto *b = static_cast<uint8_t *>(BuildGuidHob(services(), &kB, 16));
  auto *a2 = static_cast<uint8_t *>(BuildGuidHob(services(), &kA, 0));
  ASSERT_NE(a1, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(a2, nullptr);
  // The data follows an 8-byte generic header and a 16-byte GUID, so the HOB starts 24 bytes
  // before the returned pointer.
  auto *header = reinterpret_cast<EFI_HOB_GUID_TYPE *>(a1 - 24);
  EXPECT_EQ(header->Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(header->Header.HobLength, 32) << "24 + 5, rounded up to 8";
  EXPECT_EQ(std::memcmp(&header->Name, &kA, 16), 0);

  void *cursor = nullptr;
  EXPECT_EQ(FindFirstGuidHob(services(), &kA, &cursor), a1);
  EXPECT_EQ(cursor, header);
  EXPECT_EQ(FindNextGuidHob(services(), &kA, &cursor), a2);
  EXPECT_EQ(FindNextGuidHob(services(), &kA, &cursor), nullptr);
  auto *end = static_cast<EFI_HOB_GENERIC_HEADER *>(cursor);
  EXPECT_EQ(end->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(FindNextGuidHob(services(), &kA, &cursor), nullptr) << "the cursor stays on the end HOB";
  EXPECT_EQ(FindFirstGuidHob(services(), &kB, &cursor), b);
  EXPECT_TRUE(GuidHobHolds(cursor, 16));
  EXPECT_FALSE(GuidHobHolds(cursor, 17));
  EXPECT_EQ(FindNextGuidHob(services(), &kB, &cursor), nullptr);
}

TEST_F(GuidHob, RefusesWhatCannotBeBuiltAndStopsAtDamage) {
  EXPECT_EQ(BuildGuidHob(services(), &kA, 0xFFFF - 23), nullptr) << "the length would wrap its 16-bit field";
  EXPECT_EQ(BuildGuidHob(services(), &kA, 0x100000), nullptr);
  // A HOB whose length is 0 ends the walk instead of looping on it; one
  // whose length is no whole number of 8-byte units ends it instead of
  // reading garbage as a header off the grid.
  auto *data = static_cast<uint8_t *>(BuildGuidHob(services(), &kB, 8));
  auto *behind = static_cast<uint8_t *>(BuildGuidHob(services(), &kA, 8));
  auto *length = &reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(data - 24)->HobLength;
  const UINT16 intact = *length;
  for (UINT16 damaged : {UINT16{0}, UINT16(intact - 5), UINT16(intact + 3)}) {
    SCOPED_TRACE(damaged);
    *length = damaged;
    void *cursor = nullptr;
    EXPECT_EQ(FindFirstGuidHob(services(), &kA, &cursor), nullptr);
    EXPECT_EQ(FindNextGuidHob(services(), &kA, &cursor), nullptr);
  }
  *length = intact;
  void *cursor = nullptr;
  EXPECT_EQ(FindFirstGuidHob(services(), &kA, &cursor), behind) << "the intact list reaches it";
}

}  // namespace
