// The flash layout table: which volumes of the flash part the firmware
// publishes, where and when; its bytes as written and read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flash_layout_table.h"
#include "image/bytes.h"
#include "image/flash.h"

namespace image {

// The entries, then the terminating entry. Throws ImageError for an entry of
// Size 0, which would end the table early.
Bytes encodeFlashLayout(const std::vector<FLASH_LAYOUT_ENTRY> &entries);

// An entry for size bytes at address of the flash image, Offset taken from
// the image's base. Throws ImageError when the range is not inside the image.
FLASH_LAYOUT_ENTRY flashLayoutEntry(const FlashImage &flash, uint64_t address, uint64_t size, uint32_t attributes);

struct FlashLayoutInfo {
  std::vector<FLASH_LAYOUT_ENTRY> entries;  // without the terminating entry
  bool terminated = false;                  // the table ends with an entry of Size 0
  std::string error;                        // why the table cannot be used, if it cannot
};

// Reads table bytes (without the subtype GUID); never throws. The entries
// before a missing terminator are still listed.
FlashLayoutInfo readFlashLayout(ByteView table);

// "pre-memory", "post-memory", "dxe", "copy-to-ram", "no-recovery", "nested",
// then "0xNNN" for the bits the firmware does not consult.
std::vector<std::string> flashLayoutAttributeNames(uint32_t attributes);

}  // namespace image
