/*
 * Resets the shared board and starts a core on an empty boot volume, then lets harnesses install
 * PPIs and wrap bytes as files and sections. The PPI descriptors sit in static tables that each
 * new FuzzCore fills from the first slot again, so an earlier FuzzCore must not be used after
 * that. Set-up steps that report failure trap.
 */
#include "fuzz/support/fuzz_core.h"

#include <cstring>

#include "board/board.h"
#include "core/memory_services.h"
#include "core/pei_main.h"
#include "core/ppi_database.h"
#include "pi_firmware_volume.h"

namespace fuzz {

namespace {

// An empty boot volume in SEC's page: erase polarity 0, so the zeroed space
// after the header ends the file list.
constexpr uint32_t kBootVolume = board::kTempRamBase + 0xC00;
constexpr uint32_t kBootVolumeSize = 0x100;

void writeEmptyVolume() {
  auto *volume = reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(uintptr_t{kBootVolume});
  std::memset(volume, 0, kBootVolumeSize);
  volume->FileSystemGuid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
  volume->FvLength = kBootVolumeSize;
  volume->Signature = EFI_FVH_SIGNATURE;
  // The header structure already holds one block map entry; the second one counted here is the
  // zero terminator left by memset.
  volume->HeaderLength = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  volume->Revision = EFI_FVH_REVISION;
  volume->BlockMap[0] = {1, kBootVolumeSize};
}

constexpr size_t kMaxPpis = 16;
EFI_GUID gGuids[kMaxPpis];
EFI_PEI_PPI_DESCRIPTOR gDescriptors[kMaxPpis];
size_t gInstalled = 0;

}  // namespace

FuzzCore::FuzzCore(bool with_memory) {
  board::Board &board = board::Board::instance();  // maps the board's memory at first use
  board.forgetRecords();
  writeEmptyVolume();
  board::BareCore bare = board.prepareBareCore({.boot_volume = kBootVolume, .boot_volume_size = kBootVolumeSize});
  core_ = bare.core;
  PeiInitializeCore(core_, bare.hand_off, nullptr);
  if (with_memory && PeiInstallPeiMemory(services(), kMemoryBase, kMemorySize) != EFI_SUCCESS) __builtin_trap();
  gInstalled = 0;
}

// The count rises only after the install succeeds; a 17th PPI on one core traps.
void FuzzCore::installPpi(const EFI_GUID &guid, const void *ppi) {
  if (gInstalled == kMaxPpis) __builtin_trap();
  gGuids[gInstalled] = guid;
  gDescriptors[gInstalled] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gGuids[gInstalled],
                              const_cast<void *>(ppi)};
  if (PeiInstallPpi(services(), &gDescriptors[gInstalled]) != EFI_SUCCESS) __builtin_trap();
  gInstalled++;
}

namespace {

// Little-endian: 0x012345 is stored as 45 23 01. Bits above 23 are dropped, so sizes must stay
// below 0x1000000.
void put24(uint8_t *at, size_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
}

}  // namespace

std::vector<uint8_t> peimFile(const uint8_t *body, size_t size) {
  std::vector<uint8_t> bytes(sizeof(EFI_FFS_FILE_HEADER) + size, 0);
  put24(bytes.data() + offsetof(EFI_FFS_FILE_HEADER, Size), bytes.size());
  bytes[offsetof(EFI_FFS_FILE_HEADER, Type)] = EFI_FV_FILETYPE_PEIM;
  // An empty body may come with a null pointer, which memcpy must not be given.
  if (size != 0) std::memcpy(bytes.data() + sizeof(EFI_FFS_FILE_HEADER), body, size);
  return bytes;
}

// The size field counts the 4-byte header too: 5 data bytes give 9, stored as 09 00 00. No
// alignment padding is added.
std::vector<uint8_t> oneSection(uint8_t type, const uint8_t *data, size_t size) {
  std::vector<uint8_t> bytes(sizeof(EFI_COMMON_SECTION_HEADER) + size, 0);
  put24(bytes.data(), bytes.size());
  bytes[offsetof(EFI_COMMON_SECTION_HEADER, Type)] = type;
  if (size != 0) std::memcpy(bytes.data() + sizeof(EFI_COMMON_SECTION_HEADER), data, size);
  return bytes;
}

}  // namespace fuzz
