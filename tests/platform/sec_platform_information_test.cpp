/*
 * Reaches the same service in two ways, through the PPI that InstallSecPlatformInformation
 * publishes and by calling the function directly. Both tests follow the size exchange: a call with
 * too little room fails and writes back the size needed, and a second call with that much room
 * gets the record. The record is a run of 8-byte entries, as many as the health data PPI counts,
 * or eight zero bytes when that PPI is not installed.
 */
#include "platform/sec_platform_information.h"

#include <gtest/gtest.h>

#include "tests/statuscode/platform_fixture.h"

namespace {

class SecPlatformInformation : public test::PlatformFixture {};

TEST_F(SecPlatformInformation, WithoutHealthDataEightZeroBytes) {
  EXPECT_EQ(InstallSecPlatformInformation(nullptr, services()), EFI_SUCCESS);
  EFI_GUID guid = EFI_SEC_PLATFORM_INFORMATION_PPI_GUID;
  EFI_SEC_PLATFORM_INFORMATION_PPI *ppi = nullptr;
  ASSERT_EQ((*services())->LocatePpi(services(), &guid, 0, nullptr, (void **)&ppi), EFI_SUCCESS);
  UINT64 size = 4;
  uint8_t record[16];
  // The 0xCC fill shows which bytes are written: none by the call that fails, the first eight by
  // the one that succeeds.
  std::memset(record, 0xCC, sizeof(record));
  EXPECT_EQ(ppi->PlatformInformation(services(), &size, record), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(record[0], 0xCC);
  size = sizeof(record);
  EXPECT_EQ(ppi->PlatformInformation(services(), &size, record), EFI_SUCCESS);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::vector<uint8_t>(record, record + 8), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(record[8], 0xCC);
  EXPECT_EQ(ppi->PlatformInformation(services(), nullptr, record), EFI_INVALID_PARAMETER);
}

TEST_F(SecPlatformInformation, HealthEntriesAreCopied) {
  struct {
    uint32_t count = 2;
    uint8_t entries[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  } static health;
  installPpi(EFI_GUID(SEC_CPU_HEALTH_DATA_PPI_GUID), &health);
  UINT64 size = 15;
  uint8_t record[16] = {};
  EXPECT_EQ(PlatformInformation(services(), &size, record), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 16u);
  // The failed call has already raised size from 15 to 16, so the repeat passes it on unchanged.
  EXPECT_EQ(PlatformInformation(services(), &size, record), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(record, health.entries, 16), 0);
  health.count = 0xFFFFFFFF;  // a count that would wrap in 32 bits
  size = 16;
  EXPECT_EQ(PlatformInformation(services(), &size, record), EFI_BUFFER_TOO_SMALL);
  // The full product is 0x7FFFFFFF8; kept in 32 bits it would be 0xFFFFFFF8. Only two entries
  // exist behind this count, so the size has to be refused before anything is copied.
  EXPECT_EQ(size, 0xFFFFFFFFull * 8);
}

}  // namespace
