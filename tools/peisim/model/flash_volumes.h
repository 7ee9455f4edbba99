// What a flash image holds as peisim fv shows it: its volumes read as the
// firmware reads them (compressed sections expanded by its own decoders),
// how each volume's bytes are spent, and the layout tables the volumes carry
// with whether a volume begins at each entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/bytes.h"
#include "image/flash_layout_file.h"
#include "image/reader.h"

namespace peisim {

// How a volume's bytes are spent. Pad files hold nothing: their bytes count
// as free, like the erased space after the last file.
struct VolumeSpace {
  uint64_t used = 0;
  uint64_t free = 0;
  uint64_t free_at_end = 0;  // after the last file, where a new file can go
};

struct LayoutEntry {
  FLASH_LAYOUT_ENTRY entry;
  bool volume_found = false;  // a volume of the image begins at its base
};

// A layout table (the boot volume's is the one the firmware reads).
struct LayoutFound {
  uint64_t volume_address;
  std::vector<LayoutEntry> entries;
  std::string error;
};

struct FlashVolumes {
  uint64_t size = 0;
  uint64_t base = 0;  // the part ends at 4 GiB
  std::vector<image::VolumeInfo> volumes;
  std::vector<LayoutFound> layouts;
};

FlashVolumes readFlashVolumes(image::ByteView flash);

// What is broken in the volumes, nested ones included, a line each: an error
// of a volume, or of a file that ends its volume's list. Empty for a sound
// image; warnings the firmware reads past are not faults.
std::vector<std::string> volumeFaults(const FlashVolumes &flash);

VolumeSpace spaceOf(const image::VolumeInfo &volume);

// The user-interface name a file's sections give it, if any.
std::string uiName(const image::FileInfo &file);

}  // namespace peisim
