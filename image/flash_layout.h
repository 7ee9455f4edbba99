// The flash layout table: which volumes of the flash part the firmware
// publishes, where and when. Written into the boot volume's layout file and
// read back from a flash image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flash_layout_table.h"
#include "image/bytes.h"
#include "image/ffs_file.h"
#include "image/flash.h"
#include "image/reader.h"

namespace image {

// The entries, then the terminating entry. Throws ImageError for an entry of
// Size 0, which would end the table early.
Bytes encodeFlashLayout(const std::vector<FLASH_LAYOUT_ENTRY> &entries);

// The FREEFORM file FLASH_LAYOUT_FILE_GUID: one FREEFORM_SUBTYPE_GUID section
// holding the table (the subtype GUID is the file's name).
FfsFile flashLayoutFile(const std::vector<FLASH_LAYOUT_ENTRY> &entries);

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

// The table in the layout file of a volume as readVolume returns it, or
// nullopt when the volume has no layout file.
std::optional<FlashLayoutInfo> findFlashLayout(const VolumeInfo &volume);

// "pre-memory", "post-memory", "dxe", "copy-to-ram", "no-recovery", "nested",
// then "0xNNN" for the bits the firmware does not consult.
std::vector<std::string> flashLayoutAttributeNames(uint32_t attributes);

}  // namespace image
