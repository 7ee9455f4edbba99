// Firmware volumes: header with checksum and block map, optional extended
// header with the volume name, files laid out 8-byte aligned, free space
// filled with the erased byte.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "efi_types.h"
#include "image/bytes.h"
#include "image/ffs_file.h"
#include "pi_firmware_volume.h"

namespace image {

// Volume attribute bits other than the erase polarity.
inline constexpr uint32_t kFvbReadEnabledCap = 0x00000002;
inline constexpr uint32_t kFvbReadStatus = 0x00000004;
inline constexpr uint32_t kFvbStickyWrite = 0x00000200;
inline constexpr uint32_t kFvbMemoryMapped = 0x00000400;
inline constexpr uint32_t kDefaultVolumeAttributes =
    kFvbReadEnabledCap | kFvbReadStatus | kFvbStickyWrite | kFvbMemoryMapped;

struct Volume {
  EFI_GUID file_system = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
  // EFI_FVB2_ERASE_POLARITY is set from erase_polarity, whatever this says.
  uint32_t attributes = kDefaultVolumeAttributes;
  bool erase_polarity = true;
  // Present: an extended header carries it as FvName.
  std::optional<EFI_GUID> name{};
  // FvLength; when absent, the files rounded up to whole blocks. Must be a
  // multiple of block_size.
  std::optional<uint64_t> length{};
  uint32_t block_size = 0x1000;
  std::vector<FfsFile> files{};
};

// Builds the volume. With a base address (where the volume will lie), the
// PE32/TE images of files with rebase set are rebased to run in place there
// before the checksums are taken. Throws ImageError when the files do not
// fit, a size is out of range, or an image cannot be rebased.
Bytes buildVolume(const Volume &volume, std::optional<uint64_t> base_address = std::nullopt);

// Offset of the first file: after the extended header, or HeaderLength.
uint32_t firstFileOffset(const Volume &volume);

// 16-bit word sum complement over the header (HeaderLength bytes).
uint16_t volumeHeaderChecksum(ByteView header);

}  // namespace image
