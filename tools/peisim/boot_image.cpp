#include "tools/peisim/boot_image.h"

#include <optional>
#include <stdexcept>

#include "tools/peisim/boot_volume.h"
#include "tools/peisim/number_argument.h"

namespace peisim {

BootImage loadBootImage(const std::string &flash_path, const std::string &boot_volume_text) {
  BootImage image;
  if (flash_path.empty()) {
    std::optional<std::string> dir = sampleModuleDir();
    if (!dir) throw std::runtime_error("this peisim was built without the sample modules: give a FLASH image");
    DemoImage demo = buildDemoImage(*dir);
    image.flash = std::move(demo.flash);
    image.modules = std::move(demo.modules);
    image.recovery_volume = std::move(demo.recovery_volume);
    image.boot_volume = boot_volume_text.empty() ? static_cast<uint32_t>(demo.boot_volume)
                                                 : parseUint32("--boot-volume", boot_volume_text, "address");
  } else {
    image.flash = readFlashImage(flash_path);
    // The stubs in its modules name this program's core and the board's CPUID.
    linkModules(image.flash);
    image.boot_volume = boot_volume_text.empty() ? findBootVolume(image.flash)
                                                 : parseUint32("--boot-volume", boot_volume_text, "address");
    // Files of the sample modules keep their names in any image, so their
    // debug files are known too.
    if (std::optional<std::string> dir = sampleModuleDir()) image.modules = buildDemoImage(*dir).modules;
  }
  checkBootVolume(image.flash, image.boot_volume);
  return image;
}

}  // namespace peisim
