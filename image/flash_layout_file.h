// The boot volume's layout file, which carries the flash layout table.
#pragma once

#include <optional>
#include <vector>

#include "flash_layout_table.h"
#include "image/ffs_file.h"
#include "image/flash_layout.h"
#include "image/reader.h"

namespace image {

// The FREEFORM file FLASH_LAYOUT_FILE_GUID: one FREEFORM_SUBTYPE_GUID section
// holding the table (the subtype GUID is the file's name).
FfsFile flashLayoutFile(const std::vector<FLASH_LAYOUT_ENTRY> &entries);

// The table in the layout file of a volume as readVolume returns it, or
// nullopt when the volume has no layout file.
std::optional<FlashLayoutInfo> findFlashLayout(const VolumeInfo &volume);

}  // namespace image
