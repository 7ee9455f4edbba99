// A core with permanent memory installed, as the DXE IPL finds it at the end
// of PEI: volumes of DXE core files placed in RAM and announced, the sample
// DXE core to load, status codes recorded, and a way to run firmware on a
// stack in permanent RAM (test::runOnPermanentStack), where the long-mode
// landing wants it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "core/memory_services.h"
#include "core/ppi_database.h"
#include "image/ffs_file.h"
#include "image/section.h"
#include "image/volume.h"
#include "ppi/firmware_volume_info.h"
#include "scenarios/demo_image.h"
#include "tests/support/core_harness.h"
#include "tests/support/permanent_stack.h"
#include "tests/support/status_code_recorder.h"

namespace dxeipl_test {

inline constexpr uint64_t kMemoryBase = board::kPermanentRamBase;
inline constexpr uint64_t kMemoryLength = 0x04000000;
// Volumes go above the installed memory, out of reach of its allocations.
inline constexpr uint32_t kVolumeArea = board::kPermanentRamBase + 0x05000000;

inline EFI_GUID fileName(uint8_t n) { return EFI_GUID{0x7C000000u + n, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}; }

// The sample DXE core in a file of type 5, linked for an address above 4 GiB
// as the compiler left it: the loader copies it into memory.
inline image::FfsFile dxeCoreFile(uint8_t n) {
  image::Bytes pe = image::readFile(*scenarios::sampleModuleDir() + "/dxe_core.efi");
  return {.name = fileName(n),
          .type = EFI_FV_FILETYPE_DXE_CORE,
          .body = image::sectionStream({image::pe32Section(pe)}),
          .rebase = false};
}

// A file of type 5 that cannot load: it holds no image.
inline image::FfsFile brokenDxeCoreFile(uint8_t n) {
  return {
      .name = fileName(n), .type = EFI_FV_FILETYPE_DXE_CORE, .body = image::sectionStream({image::rawSection({1})})};
}

class HandOffTest : public testing::Test {
 protected:
  HandOffTest() : harness_(test::CoreHarness::Setup::kFirstEntry) {}

  void SetUp() override {
    ASSERT_TRUE(scenarios::sampleModuleDir().has_value());
    prepare();
  }

  // A fresh core and board, as SetUp leaves them, for one more case.
  void startOver() {
    harness_ = test::CoreHarness(test::CoreHarness::Setup::kFirstEntry);
    next_volume_ = kVolumeArea;
    prepare();
  }

  const EFI_PEI_SERVICES **services() const { return harness_.services(); }
  const std::vector<test::ReportedCode> &codes() const { return recorder_.codes(); }

  // Builds the volume at the next free place of the volume area.
  EFI_FIRMWARE_VOLUME_HEADER *placeVolume(std::vector<image::FfsFile> files) {
    image::Volume volume;
    volume.files = std::move(files);
    image::Bytes bytes = image::buildVolume(volume, next_volume_);
    auto *at = reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(uintptr_t{next_volume_});
    std::memcpy(at, bytes.data(), bytes.size());
    next_volume_ += static_cast<uint32_t>((bytes.size() + 0xFFFF) & ~size_t{0xFFFF});
    return at;
  }

  // Makes the volume known to the core, as a PEIM announcing it would.
  void announce(EFI_FIRMWARE_VOLUME_HEADER *volume) {
    auto &info = volume_infos_.emplace_back();
    info.ppi = {volume->FileSystemGuid, volume, static_cast<UINT32>(volume->FvLength), nullptr, nullptr};
    info.descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &info.guid, &info.ppi};
    ASSERT_EQ(PeiInstallPpi(services(), &info.descriptor), EFI_SUCCESS);
  }

  test::CoreHarness harness_;
  test::StatusCodeRecorder recorder_;

 private:
  void prepare() {
    ASSERT_EQ(PeiInstallPpi(services(), recorder_.descriptor()), EFI_SUCCESS);
    ASSERT_EQ(PeiInstallPeiMemory(services(), kMemoryBase, kMemoryLength), EFI_SUCCESS);
    harness_.board().cpu().features = {};
  }

  struct VolumeInfo {
    EFI_GUID guid = EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID;
    EFI_PEI_FIRMWARE_VOLUME_INFO_PPI ppi{};
    EFI_PEI_PPI_DESCRIPTOR descriptor{};
  };
  // Stable addresses: the core keeps pointers to the descriptors.
  std::deque<VolumeInfo> volume_infos_;
  uint32_t next_volume_ = kVolumeArea;
};

}  // namespace dxeipl_test
