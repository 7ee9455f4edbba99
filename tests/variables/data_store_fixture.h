// The data store on the board: the platform data HOBs, a DVAR store in the
// flash made with the image tools, the clock chip's CMOS, and the PPI as
// DataStoreInit installs it, with helpers that call its members with host
// buffers.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "data_store_items.h"
#include "image/dvar/dvar_log.h"
#include "image/flash.h"
#include "platform/guid_hob.h"
#include "tests/statuscode/platform_fixture.h"
#include "variables/data_store.h"

namespace dstest {

inline constexpr EFI_GUID kPlatform = PLATFORM_DATA_NAMESPACE_GUID;
inline constexpr EFI_GUID kDefaultsMode = DEFAULTS_MODE_NAMESPACE_GUID;
inline constexpr EFI_GUID kVendor = EFI_GUID_INIT(0x5A5A0001, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xA);
inline constexpr EFI_GUID kDataStorePpiGuid = PEI_DATA_STORE_PPI_GUID;
inline constexpr uint8_t kCmosCheckRegister = 0x6F;

// One answer of GetData: the status, the size written back, the bytes.
struct Answer {
  EFI_STATUS status;
  UINTN size;
  image::Bytes data;
  bool operator==(const Answer &) const = default;
};

inline image::DvarRecord item(uint32_t key, image::Bytes data, uint8_t type = DVAR_RECORD_CURRENT,
                              const EFI_GUID &ns = kPlatform) {
  return {.guid = ns, .id = key, .data = std::move(data), .type = type};
}

// The platform HOBs the store reads; each can be left out.
struct Sources {
  bool cmos_banks = true;
  bool defaults_table = true;
  bool flash_area = true;
};

class DataStoreFixture : public test::PlatformFixture {
 protected:
  void SetUp() override {
    board().restoreFactoryClock();
    setCmos(kCmosCheckRegister, CMOS_ITEM_GOOD);
    PlatformFixture::SetUp();
  }
  void TearDown() override {
    board().restoreFactoryClock();
    PlatformFixture::TearDown();
  }

  // Flash with copy A holding the log, the platform HOBs, then DataStoreInit.
  void startStore(const image::DvarLog &log = {}, Sources sources = {}) {
    prepareStore(log, sources);
    installStore();
  }
  // The flash and the HOBs only.
  void prepareStore(const image::DvarLog &log = {}, Sources sources = {}) {
    image::FlashImage flash;
    image::placeDvarCopies(flash, image::buildDvarCopy(log));
    board().loadFlash(flash.bytes());
    publishPlatformHobs(sources);
  }
  void installStore() {
    ASSERT_EQ(DataStoreInit(nullptr, services()), EFI_SUCCESS);
    void *ppi = nullptr;
    ASSERT_EQ((*services())->LocatePpi(services(), &kDataStorePpiGuid, 0, nullptr, &ppi), EFI_SUCCESS);
    ppi_ = static_cast<const PEI_DATA_STORE_PPI *>(ppi);
  }

  const PEI_DATA_STORE_PPI *ppi() const { return ppi_; }

  Answer get(uint32_t key, UINTN size = 64, const EFI_GUID &ns = kPlatform, uint8_t fill = 0xEE) {
    image::Bytes buffer(std::max<UINTN>(size, 1), fill);
    UINTN in_out = size;
    EFI_STATUS status = ppi_->GetData(services(), key, &ns, &in_out, buffer.data());
    buffer.resize(status == EFI_SUCCESS ? in_out : 0);
    return {status, in_out, buffer};
  }
  EFI_STATUS set(uint32_t key, image::Bytes data, const EFI_GUID &ns = kPlatform) {
    return ppi_->SetData(services(), key, &ns, data.size(), data.empty() ? nullptr : data.data());
  }

  // Every WRITTEN_ITEM_HOB in HOB-list order.
  std::vector<const WRITTEN_ITEM_HOB *> writtenItems() const {
    constexpr EFI_GUID kWrittenItemGuid = WRITTEN_ITEM_HOB_GUID;
    std::vector<const WRITTEN_ITEM_HOB *> items;
    void *cursor = nullptr;
    for (void *data = FindFirstGuidHob(services(), &kWrittenItemGuid, &cursor); data != nullptr;
         data = FindNextGuidHob(services(), &kWrittenItemGuid, &cursor)) {
      items.push_back(static_cast<const WRITTEN_ITEM_HOB *>(data));
    }
    return items;
  }
  DATA_STORE_CONTEXT *context() const {
    constexpr EFI_GUID kContextGuid = DATA_STORE_CONTEXT_GUID;
    void *cursor = nullptr;
    return static_cast<DATA_STORE_CONTEXT *>(FindFirstGuidHob(services(), &kContextGuid, &cursor));
  }

  // As PublishPlatformData builds them, without its PPIs.
  void publishPlatformHobs(Sources sources) {
    constexpr EFI_GUID kBanksGuid = DATA_CMOS_BANKS_HOB_GUID;
    constexpr EFI_GUID kMapGuid = PLATFORM_CMOS_MAP_HOB_GUID;
    constexpr EFI_GUID kFlashAreaGuid = FLASH_AREA_HOB_GUID;
    constexpr EFI_GUID kDefaultsTableGuid = DEFAULTS_TABLE_GUID;
    auto publish = [this](const EFI_GUID &guid, const auto &data) {
      std::memcpy(BuildGuidHob(services(), &guid, sizeof(data)), &data, sizeof(data));
    };
    if (sources.cmos_banks) publish(kBanksGuid, uint64_t{test::addressOf(gDataCmosBanks)});
    publish(kMapGuid, PLATFORM_CMOS_MAP_HOB{kPlatform, test::addressOf(gPlatformCmosMap.Entries)});
    if (sources.flash_area) publish(kFlashAreaGuid, gFlashArea);
    if (sources.defaults_table) publish(kDefaultsTableGuid, uint64_t{test::addressOf(BUILTIN_DEFAULTS_TABLE)});
  }

  uint8_t cmos(uint8_t reg) const { return board().cmos().contents()[reg]; }
  void setCmos(uint8_t reg, uint8_t value) {
    std::array<uint8_t, 256> bytes = board().cmos().contents();
    bytes[reg] = value;
    board().cmos().loadContents(bytes);
  }

 private:
  const PEI_DATA_STORE_PPI *ppi_ = nullptr;
};

}  // namespace dstest
