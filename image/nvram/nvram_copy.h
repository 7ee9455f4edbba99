// A whole NVRAM store copy as it lies in flash: the volume header, the one
// file header with its state, the record log, erased free space and the GUID
// table; and the placing of the main and backup copies on the board's flash.
#pragma once

#include <cstdint>
#include <optional>

#include "image/bytes.h"
#include "image/ffs_file.h"
#include "image/flash.h"
#include "image/nvram/nvar_log.h"

namespace image {

inline constexpr uint64_t kNvramMainAddress = NVRAM_MAIN_BASE;
inline constexpr uint64_t kNvramBackupAddress = NVRAM_BACKUP_BASE;

// Name of the file that holds the record log.
inline constexpr EFI_GUID kNvramFileGuid =
    EFI_GUID_INIT(0xC1EE8836, 0xE965, 0x4755, 0xA5, 0xA1, 0xBE, 0xA9, 0x29, 0x9C, 0x89, 0x72);

struct NvramCopyOptions {
  // Logical file state (kStateDataValid, kStateMarkedForUpdate, ...); stored
  // inverted, so 0 leaves the erased byte 0xFF.
  uint8_t state = kStateDataValid;
  uint32_t size = kNvramCopySize;
};

// Throws ImageError when the log does not fit.
Bytes buildNvramCopy(const NvarLog &log, const NvramCopyOptions &options = {});

// Places the main copy and, when given, the backup copy where the firmware reads them.
void placeNvramCopies(FlashImage &flash, ByteView main, std::optional<ByteView> backup = std::nullopt);

}  // namespace image
