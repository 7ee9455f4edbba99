#include "tests/support/core_harness.h"

#include <cstring>

#include "core/hob_list.h"
#include "core/pei_main.h"
#include "core/ppi_database.h"
#include "pi_firmware_volume.h"
#include "platform/services_pointer.h"

namespace test {

namespace {

// A volume with no files: erase polarity 0, so the zeroed space after the
// header reads as the end of the file list.
void writeEmptyVolume(uint32_t address) {
  auto *volume = reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(uintptr_t{address});
  std::memset(volume, 0, 0x100);
  volume->FileSystemGuid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
  volume->FvLength = 0x100;
  volume->Signature = EFI_FVH_SIGNATURE;
  volume->HeaderLength = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  volume->Revision = EFI_FVH_REVISION;
  volume->BlockMap[0] = {1, 0x100};
}

}  // namespace

CoreHarness::CoreHarness(uint32_t hob_base, uint32_t hob_size, Setup setup) {
  board::Board &board = board::Board::instance();
  board.powerCycle();
  board.cpu().idtr = {0x7FF, kIdtBase};
  writeEmptyVolume(kEmptyVolumeAddress);

  hand_off_ = reinterpret_cast<EFI_SEC_PEI_HAND_OFF *>(uintptr_t{kHandOffAddress});
  *hand_off_ = {};
  hand_off_->DataSize = sizeof(EFI_SEC_PEI_HAND_OFF);
  hand_off_->BootFirmwareVolumeBase = reinterpret_cast<void *>(uintptr_t{kEmptyVolumeAddress});
  hand_off_->BootFirmwareVolumeSize = 0x100;
  hand_off_->TemporaryRamBase = reinterpret_cast<void *>(uintptr_t{board::kTempRamBase});
  hand_off_->TemporaryRamSize = board::kTempRamSize;
  hand_off_->PeiTemporaryRamBase = reinterpret_cast<void *>(uintptr_t{hob_base});
  hand_off_->PeiTemporaryRamSize = hob_size;
  hand_off_->StackBase = reinterpret_cast<void *>(uintptr_t{board::kStackBase});
  hand_off_->StackSize = board::kStackSize;

  core_ = reinterpret_cast<PEI_CORE_PRIVATE *>(uintptr_t{kRecordAddress});
  if (setup == Setup::kFirstEntry) {
    PeiInitializeCore(core_, hand_off_, nullptr);
    return;
  }
  std::memset(core_, 0, sizeof(*core_));
  core_->Signature = PEI_CORE_SIGNATURE;
  core_->ServicesTable = gPeiServicesTemplate;
  core_->Services = &core_->ServicesTable;
  core_->HobList = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(uintptr_t{hob_base});
  PeiCreateHandoffHob(core_->HobList, hob_size);
  core_->TempRamBase = hob_base;
  core_->TempRamEnd = hob_base + hob_size;
  PeiInitializePpiDatabase(core_);
  WriteServicesPointer(services());
}

}  // namespace test
