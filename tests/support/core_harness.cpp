#include "tests/support/core_harness.h"

#include <cstring>

#include "core/pei_main.h"
#include "pi_firmware_volume.h"

namespace test {

namespace {

// A volume with no files: erase polarity 0, so the zeroed space after the
// header reads as the end of the file list.
void writeEmptyVolume(uint32_t address) {
  auto *volume = reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(uintptr_t{address});
  std::memset(volume, 0, CoreHarness::kEmptyVolumeSize);
  volume->FileSystemGuid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
  volume->FvLength = CoreHarness::kEmptyVolumeSize;
  volume->Signature = EFI_FVH_SIGNATURE;
  volume->HeaderLength = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  volume->Revision = EFI_FVH_REVISION;
  volume->BlockMap[0] = {1, CoreHarness::kEmptyVolumeSize};
}

}  // namespace

CoreHarness::CoreHarness(uint32_t hob_base, uint32_t hob_size, Setup setup) {
  board::Board &board = board::Board::instance();
  board.powerCycle();
  writeEmptyVolume(kEmptyVolumeAddress);
  board::SecLayout layout{.boot_volume = kEmptyVolumeAddress,
                          .boot_volume_size = kEmptyVolumeSize,
                          .pei_temp_ram_base = hob_base,
                          .pei_temp_ram_size = hob_size};
  board::BareCore bare = board.prepareBareCore(layout);
  core_ = bare.core;
  hand_off_ = bare.hand_off;
  // The first entry starts its record afresh, in the same place.
  if (setup == Setup::kFirstEntry) PeiInitializeCore(core_, hand_off_, nullptr);
}

}  // namespace test
