// The flash a boot command runs: the demo image, or a file with its modules
// linked to this program (linkModules), and the volume SEC hands to the core.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/bytes.h"
#include "tools/peisim/demo_image.h"

namespace peisim {

struct BootImage {
  image::Bytes flash;
  std::vector<ModuleFile> modules;  // the sample modules, for their debug files
  uint32_t boot_volume = 0;
  // What the board's recovery medium holds: the demo's recovery volume, or
  // nothing for a flash file.
  image::Bytes recovery_volume;
};

// The demo image when flash_path is empty. boot_volume_text, when not empty,
// is the boot volume's address (decimal or 0x...); otherwise the volume
// holding the PEI_CORE file. Throws std::runtime_error on a flash that does
// not fit or a volume that is not there.
BootImage loadBootImage(const std::string &flash_path, const std::string &boot_volume_text);

}  // namespace peisim
