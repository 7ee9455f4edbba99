// A flash whose boot volume, at the start of the part, holds a layout file,
// with the volumes a test places beside it; a core record as after its first
// entry, with that boot volume as volume 0 and a status code recorder.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "board/memory_map.h"
#include "core/memory_services.h"
#include "core/ppi_database.h"
#include "decompress/decompress.h"
#include "flash_layout_table.h"
#include "image/flash.h"
#include "image/flash_layout.h"
#include "image/flash_layout_file.h"
#include "image/section.h"
#include "image/volume.h"
#include "pei_hob.h"
#include "platform/guid_hob.h"
#include "ppi/boot_in_recovery_mode.h"
#include "ppi/firmware_volume_info.h"
#include "tests/support/core_harness.h"
#include "tests/support/status_code_recorder.h"
#include "tools/peisim/model/hob_decoder.h"

namespace test {

// A firmware volume HOB as the list holds it, hidden (type 0xFFFE) or not.
struct VolumeHob {
  uint16_t type;
  uint64_t base;
  uint64_t length;
  bool operator==(const VolumeHob &) const = default;
};

// A layout file whose FREEFORM_SUBTYPE_GUID section holds these bytes
// (the subtype GUID and the table) as its data.
inline image::FfsFile layoutFile(image::ByteView section_data) {
  return {.name = FLASH_LAYOUT_FILE_GUID,
          .type = EFI_FV_FILETYPE_FREEFORM,
          .body = image::sectionStream({image::section(EFI_SECTION_FREEFORM_SUBTYPE_GUID, section_data)})};
}

class FvPublishFixture : public testing::Test {
 protected:
  static constexpr uint64_t kBootVolume = board::kFlashBase;
  static constexpr uint64_t kBootVolumeSize = 0x10000;
  // Room for the volumes of a test, 64 KiB apart.
  static constexpr uint64_t kVolumeA = kBootVolume + 0x10000;
  static constexpr uint64_t kVolumeB = kBootVolume + 0x20000;
  static constexpr uint32_t kVolumeSize = 0x4000;
  static constexpr uint32_t kMemorySize = 0x4000000;

  FvPublishFixture() : harness_(CoreHarness::Setup::kFirstEntry) {
    EXPECT_EQ(PeiInstallPpi(services(), recorder_.descriptor()), EFI_SUCCESS);
  }

  const EFI_PEI_SERVICES **services() const { return harness_.services(); }
  PEI_CORE_PRIVATE *core() const { return harness_.core(); }
  board::Board &board() const { return harness_.board(); }

  // A volume of kVolumeSize bytes, named when given, with these files.
  static image::Volume volume(std::vector<image::FfsFile> files = {}, std::optional<EFI_GUID> name = std::nullopt) {
    image::Volume out;
    out.name = name;
    out.length = kVolumeSize;
    out.files = std::move(files);
    return out;
  }

  static FLASH_LAYOUT_ENTRY entry(uint64_t address, uint32_t attributes, uint32_t size = kVolumeSize) {
    return {address, static_cast<uint32_t>(address - kBootVolume), size, 0, attributes};
  }

  // Writes the flash: the boot volume with the layout file (or none), then
  // each volume, and raw bytes, at its address.
  void loadFlash(std::optional<image::FfsFile> layout_file,
                 const std::vector<std::pair<uint64_t, image::Volume>> &volumes = {},
                 const std::vector<std::pair<uint64_t, image::Bytes>> &raw = {}) {
    image::FlashImage flash;
    image::Volume boot;
    boot.length = kBootVolumeSize;
    if (layout_file) boot.files.push_back(*layout_file);
    flash.placeVolume(kBootVolume, boot);
    for (const auto &[address, contents] : volumes) flash.placeVolume(address, contents);
    for (const auto &[address, bytes] : raw) flash.place(address, bytes);
    board().loadFlash(flash.bytes());
    auto *boot_volume = reinterpret_cast<EFI_PEI_FV_HANDLE>(uintptr_t{kBootVolume});
    core()->Fv[0].FvHeader = boot_volume;
    core()->Volumes[0] = boot_volume;
  }
  void loadFlash(const std::vector<FLASH_LAYOUT_ENTRY> &entries,
                 const std::vector<std::pair<uint64_t, image::Volume>> &volumes = {},
                 const std::vector<std::pair<uint64_t, image::Bytes>> &raw = {}) {
    loadFlash(image::flashLayoutFile(entries), volumes, raw);
  }

  // Permanent memory and the decompress PPI, as the post-memory hooks find
  // them; the core's own move is not part of these tests.
  void installMemory() {
    ASSERT_EQ(PeiInstallPeiMemory(services(), board::kPermanentRamBase, kMemorySize), EFI_SUCCESS);
    core()->SwitchPending = FALSE;
    ASSERT_EQ(DecompressInstallHook(nullptr, services()), EFI_SUCCESS);
  }

  // Calls visit for every HOB of the list, in order, the end HOB included.
  template <typename Visit>
  void forEachHob(Visit visit) const {
    EXPECT_EQ(peisim::walkHobList(reinterpret_cast<uintptr_t>(harness_.phit()),
                                  [&](const EFI_HOB_GENERIC_HEADER &hob) { visit(&hob); }),
              "");
  }

  // Firmware volume HOBs of both kinds, and hidden ones, in list order.
  std::vector<VolumeHob> volumeHobs() const {
    std::vector<VolumeHob> out;
    forEachHob([&](const EFI_HOB_GENERIC_HEADER *hob) {
      bool volume = hob->HobType == EFI_HOB_TYPE_FV || hob->HobType == EFI_HOB_TYPE_FV2;
      bool hidden = hob->HobType == EFI_HOB_TYPE_UNUSED && (hob->HobLength == sizeof(EFI_HOB_FIRMWARE_VOLUME) ||
                                                            hob->HobLength == sizeof(EFI_HOB_FIRMWARE_VOLUME2));
      if (!volume && !hidden) return;
      auto *fv = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME *>(hob);
      out.push_back({hob->HobType, fv->BaseAddress, fv->Length});
    });
    return out;
  }

  const EFI_HOB_FIRMWARE_VOLUME2 *nestedVolumeHob() const {
    const EFI_HOB_FIRMWARE_VOLUME2 *found = nullptr;
    forEachHob([&](const EFI_HOB_GENERIC_HEADER *hob) {
      if (hob->HobType == EFI_HOB_TYPE_FV2 && found == nullptr) {
        found = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME2 *>(hob);
      }
    });
    return found;
  }

  // Every volume info PPI installed, in order.
  std::vector<const EFI_PEI_FIRMWARE_VOLUME_INFO_PPI *> announcements() const {
    std::vector<const EFI_PEI_FIRMWARE_VOLUME_INFO_PPI *> out;
    const EFI_GUID guid = EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID;
    void *ppi = nullptr;
    for (UINTN instance = 0; PeiLocatePpi(services(), &guid, instance, nullptr, &ppi) == EFI_SUCCESS; instance++) {
      out.push_back(static_cast<const EFI_PEI_FIRMWARE_VOLUME_INFO_PPI *>(ppi));
    }
    return out;
  }

  std::vector<uint64_t> announcedAddresses() const {
    std::vector<uint64_t> out;
    for (const auto *info : announcements()) out.push_back(reinterpret_cast<uintptr_t>(info->FvInfo));
    return out;
  }

  // Data of the layout-copy HOB and its HOB length, or nullptr.
  const uint8_t *layoutCopy(uint16_t *hob_length = nullptr) const {
    const EFI_GUID guid = FLASH_LAYOUT_HOB_GUID;
    void *cursor = nullptr;
    auto *data = static_cast<const uint8_t *>(FindFirstGuidHob(services(), &guid, &cursor));
    if (data != nullptr && hob_length != nullptr)
      *hob_length = static_cast<EFI_HOB_GENERIC_HEADER *>(cursor)->HobLength;
    return data;
  }

  EFI_BOOT_MODE bootMode() const {
    EFI_BOOT_MODE mode = 0;
    (*services())->GetBootMode(services(), &mode);
    return mode;
  }

  // How often the recovery signal PPI is installed.
  int recoverySignals() const {
    const EFI_GUID guid = EFI_PEI_BOOT_IN_RECOVERY_MODE_PPI_GUID;
    int count = 0;
    void *ppi = nullptr;
    while (PeiLocatePpi(services(), &guid, count, nullptr, &ppi) == EFI_SUCCESS) count++;
    return count;
  }

  // The reports of the switch to recovery mode.
  std::vector<ReportedCode> recoveryCodes() const {
    std::vector<ReportedCode> out;
    for (const ReportedCode &code : recorder_.codes()) {
      if (code.value == 0x03031004) out.push_back(code);
    }
    return out;
  }

 private:
  CoreHarness harness_;
  StatusCodeRecorder recorder_;
};

}  // namespace test
