/*
 * Turns a path into the flash bytes a command works on. An empty path gives the demo image with
 * its modules and boot volume; a named file gives its bytes only, with modules empty and
 * boot_volume unset.
 */
#include "tools/peisim/flash_input.h"

#include <stdexcept>

namespace peisim {

FlashInput loadFlashInput(const std::string &path, uint64_t max_size) {
  FlashInput input;
  if (path.empty()) {
    std::optional<std::string> dir = sampleModuleDir();
    if (!dir) throw std::runtime_error("this peisim was built without the sample modules: give a FLASH image");
    DemoImage demo = buildDemoImage(*dir);
    input.name = flashInputName(path);
    input.flash = std::move(demo.flash);
    input.modules = std::move(demo.modules);
    input.boot_volume = static_cast<uint32_t>(demo.boot_volume);
    return input;
  }
  input.name = path;
  input.flash = image::readFile(path);
  // The size is known only after the whole file has been read.
  if (input.flash.empty() || input.flash.size() > max_size) {
    throw image::ImageError(path + ": a flash image holds 1 to " + std::to_string(max_size) + " bytes, this one " +
                            std::to_string(input.flash.size()));
  }
  return input;
}

}  // namespace peisim
