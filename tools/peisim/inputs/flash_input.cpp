#include "tools/peisim/inputs/flash_input.h"

#include <stdexcept>

#include "board/memory_map.h"
#include "image/flash.h"
#include "image/hex_text.h"
#include "image/reader.h"
#include "pe_image.h"
#include "scenarios/manifest_image.h"
#include "scenarios/module_link.h"
#include "tools/peisim/inputs/boot_volume.h"
#include "tools/peisim/inputs/number_argument.h"
#include "tools/peisim/inputs/pei_core_machine.h"

namespace peisim {

namespace {

// A file name that names a manifest rather than a flash image.
bool isManifestPath(const std::string &path) {
  constexpr std::string_view kSuffix = ".toml";
  return path.size() > kSuffix.size() && path.compare(path.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

// QEMU maps a -bios image below 4 GiB only in whole 64 KiB blocks.
constexpr uint64_t kBiosGranule = 0x10000;

// The demo image's manifest, which takes the sample modules.
std::string demoManifest() {
  if (!scenarios::sampleModuleDir()) {
    throw std::runtime_error("this peisim was built without the sample modules: give a FLASH image");
  }
  return scenarios::demoManifestPath();
}

// Throws naming the file unless `size` bytes suit `use`.
void checkFlashSize(const std::string &path, uint64_t size, FlashUse use) {
  if (use == FlashUse::kQemu) {
    if (size == 0 || size % kBiosGranule != 0) {
      throw image::ImageError(path + ": QEMU takes a flash image of whole 64 KiB blocks, this one has " +
                              std::to_string(size) + " bytes");
    }
    return;
  }
  uint64_t limit = use == FlashUse::kRead ? image::kFlashTop : board::kFlashSize;
  if (size == 0 || size > limit) {
    throw image::ImageError(path + ": a flash image holds 1 to " + std::to_string(limit) + " bytes, this one " +
                            std::to_string(size));
  }
}

// The board enters the image's modules natively, as x64 code: one whose PEI
// core is built for another processor would fault in its first PEIM.
void refuseOtherMachine(const std::string &name, image::ByteView flash) {
  std::optional<uint16_t> machine = peiCoreMachine(flash);
  if (!machine || *machine == IMAGE_FILE_MACHINE_X64) return;
  if (*machine == IMAGE_FILE_MACHINE_I386) {
    throw std::runtime_error(name +
                             " is for QEMU's q35 machine: its PEI core is an ia32 image, and the emulated "
                             "board runs x64 modules only; boot it with `peisim qemu " +
                             name + "`");
  }
  throw std::runtime_error(name + ": its PEI core is an image for machine " + image::hexText(*machine, 4) +
                           ", and the emulated board runs x64 modules only");
}

}  // namespace

void refuseUnbootableManifest(const std::string &path, const image::ManifestImage &made) {
  if (made.boot_volume != 0) return;
  if (image::findVolumes(made.flash).empty()) throw image::ImageError(path + ": the manifest describes no volume");
  throw image::ImageError(path +
                          ": no volume holds the PEI_CORE file, so nothing would boot (the boot volume is the one "
                          "that holds it)");
}

FlashInput loadFlashInput(const std::string &path, FlashUse use, const std::string &boot_volume_text) {
  FlashInput input;
  input.name = flashInputName(path);
  std::optional<uint64_t> manifest_boot_volume;
  if (path.empty() && use == FlashUse::kQemu)
    throw std::logic_error("the QEMU demo image is built by the qemu command");
  if (path.empty() || isManifestPath(path)) {
    // Only modules that run on the board need this program's addresses;
    // every other use sees the image as a build writes it.
    const bool link = use == FlashUse::kBoot;
    image::ManifestImage made = scenarios::composeManifestFile(path.empty() ? demoManifest() : path, link);
    refuseUnbootableManifest(input.name, made);
    checkFlashSize(input.name, made.flash.size(), use);
    input.flash = std::move(made.flash);
    input.modules = std::move(made.modules);
    input.recovery_volume = std::move(made.recovery_volume);
    input.board = std::move(made.board);
    if (made.boot_volume != 0) manifest_boot_volume = made.boot_volume;
  } else {
    input.flash = image::readFile(path);
    checkFlashSize(path, input.flash.size(), use);
  }
  if (use != FlashUse::kBoot) return input;
  refuseOtherMachine(input.name, input.flash);

  if (!path.empty() && !isManifestPath(path)) {
    // The stubs in its modules name this program's core and the board's CPUID.
    scenarios::linkModules(input.flash);
    // Files of the sample modules keep their names in any image, so their
    // debug files are known too.
    if (std::optional<std::string> dir = scenarios::sampleModuleDir())
      input.modules = scenarios::buildDemoImage(*dir).modules;
  }
  if (!boot_volume_text.empty()) {
    input.boot_volume = parseUint32("--boot-volume", boot_volume_text, "address");
  }
  try {
    if (boot_volume_text.empty()) {
      input.boot_volume =
          manifest_boot_volume ? static_cast<uint32_t>(*manifest_boot_volume) : findBootVolume(input.flash);
    }
    checkBootVolume(input.flash, input.boot_volume);
  } catch (const std::runtime_error &error) {
    throw std::runtime_error(input.name + ": " + error.what());
  }
  return input;
}

}  // namespace peisim
