#include "tools/peisim/boot_image.h"

#include <optional>
#include <stdexcept>

#include "board/memory_map.h"
#include "tools/peisim/boot_volume.h"

namespace peisim {

namespace {

uint32_t parseAddress(const std::string &text) {
  size_t used = 0;
  unsigned long long value = 0;
  try {
    value = std::stoull(text, &used, 0);
  } catch (const std::exception &) {
    used = 0;
  }
  if (used != text.size() || value > 0xFFFFFFFFull) {
    throw std::runtime_error("--boot-volume: '" + text + "' is not a 32-bit address");
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

BootImage loadBootImage(const std::string &flash_path, const std::string &boot_volume_text) {
  BootImage image;
  if (flash_path.empty()) {
    std::optional<std::string> dir = sampleModuleDir();
    if (!dir) throw std::runtime_error("this peisim was built without the sample modules: give a FLASH image");
    DemoImage demo = buildDemoImage(*dir);
    image.flash = std::move(demo.flash);
    image.modules = std::move(demo.modules);
    image.recovery_volume = std::move(demo.recovery_volume);
    image.boot_volume =
        boot_volume_text.empty() ? static_cast<uint32_t>(demo.boot_volume) : parseAddress(boot_volume_text);
  } else {
    image.flash = image::readFile(flash_path);
    if (image.flash.empty() || image.flash.size() > board::kFlashSize) {
      throw std::runtime_error(flash_path + ": a flash image holds 1 to " + std::to_string(board::kFlashSize) +
                               " bytes, this one " + std::to_string(image.flash.size()));
    }
    // The stubs in its modules name this program's core and the board's CPUID.
    linkModules(image.flash);
    image.boot_volume = boot_volume_text.empty() ? findBootVolume(image.flash) : parseAddress(boot_volume_text);
    // Files of the sample modules keep their names in any image, so their
    // debug files are known too.
    if (std::optional<std::string> dir = sampleModuleDir()) image.modules = buildDemoImage(*dir).modules;
  }
  checkBootVolume(image.flash, image.boot_volume);
  return image;
}

}  // namespace peisim
