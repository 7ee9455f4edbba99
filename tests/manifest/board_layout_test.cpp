// The manifests of boards/ describe the board board_layout.h defines: the
// flash part and the regions the platform data names in it, the RAM and
// temporary RAM, and for the q35 image the flash and SEC where the q35 SEC
// and the firmware expect them. A manifest that drifts from the header
// builds an image the firmware reads at the wrong addresses.
#include "board_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "dvar_store.h"
#include "image/flash.h"
#include "image/flash_layout_file.h"
#include "image/reader.h"
#include "nvram.h"
#include "qemu/q35_platform.h"
#include "scenarios/manifest_image.h"

namespace {

// Whether a volume header begins at the address of an image ending at 4 GiB.
bool volumeAt(const image::Bytes &flash, uint64_t address) {
  const uint64_t base = image::kFlashTop - flash.size();
  for (const image::VolumeInfo &volume : image::findVolumes(flash)) {
    if (base + volume.offset == address) return true;
  }
  return false;
}

TEST(BoardLayout, TheDemoManifestDescribesTheBoardOfTheHeader) {
  const image::ManifestImage demo = scenarios::composeManifestFile(scenarios::demoManifestPath(), false);
  EXPECT_EQ(demo.flash.size(), BOARD_FLASH_SIZE);
  EXPECT_EQ(image::kFlashTop - demo.flash.size(), BOARD_FLASH_BASE);
  EXPECT_EQ(demo.board.ram_base, BOARD_RAM_BASE);
  EXPECT_EQ(demo.board.ram_size, BOARD_RAM_SIZE);
  EXPECT_EQ(demo.board.temporary_ram_base, BOARD_TEMP_RAM_BASE);
  EXPECT_EQ(demo.board.temporary_ram_size, BOARD_TEMP_RAM_SIZE);

  // The stores lie where the firmware reads them.
  EXPECT_TRUE(volumeAt(demo.flash, NVRAM_MAIN_BASE));
  EXPECT_TRUE(volumeAt(demo.flash, NVRAM_BACKUP_BASE));

  // Every region the platform names for the next phase is an entry of the
  // flash layout table, with its size.
  std::vector<FLASH_LAYOUT_ENTRY> entries;
  for (const image::VolumeInfo &volume : image::findVolumes(demo.flash)) {
    if (std::optional<image::FlashLayoutInfo> layout = image::findFlashLayout(volume)) entries = layout->entries;
  }
  ASSERT_FALSE(entries.empty()) << "the boot volume carries the layout table";
  const struct {
    const char *what;
    uint64_t base, size;
  } regions[] = {
      {"the NVRAM copies", BOARD_FLASH_NVRAM_REGION_BASE, BOARD_FLASH_NVRAM_REGION_SIZE},
      {"the spare region", BOARD_FLASH_SPARE_REGION_BASE, BOARD_FLASH_SPARE_REGION_SIZE},
      {"the DVAR store", DVAR_COPY_A_BASE, DVAR_COPY_B_BASE + DVAR_COPY_SIZE - DVAR_COPY_A_BASE},
  };
  for (const auto &region : regions) {
    SCOPED_TRACE(region.what);
    auto entry = std::find_if(entries.begin(), entries.end(),
                              [&](const FLASH_LAYOUT_ENTRY &e) { return e.BaseAddress == region.base; });
    ASSERT_NE(entry, entries.end());
    EXPECT_EQ(entry->Size, region.size);
    EXPECT_GE(entry->BaseAddress, BOARD_FLASH_BASE);
  }
}

TEST(BoardLayout, TheQ35ManifestPutsItsFlashAndSecWhereTheFirmwareLooks) {
  if (!scenarios::ia32BuildDir()) GTEST_SKIP() << "built without the ia32 build";
  const image::ManifestImage q35 = scenarios::composeManifestFile(scenarios::q35ManifestPath(), false);
  EXPECT_EQ(q35.flash.size(), Q35_FLASH_SIZE);
  EXPECT_EQ(image::kFlashTop - q35.flash.size(), BOARD_FLASH_BASE) << "the firmware's flash addresses hold";
  EXPECT_TRUE(volumeAt(q35.flash, Q35_BOOT_VOLUME_BASE));
  EXPECT_EQ(uint64_t{Q35_SEC_BASE} + Q35_SEC_SIZE, image::kFlashTop) << "SEC holds the reset vector";
  EXPECT_TRUE(volumeAt(q35.flash, NVRAM_MAIN_BASE));
}

}  // namespace
