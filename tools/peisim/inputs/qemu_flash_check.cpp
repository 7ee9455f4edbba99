/*
 * Decides from the flash's last 16 bytes alone whether anything lies at the reset vector, and
 * searches the volumes only when those are blank, to say what kind of image it is.
 */
#include "tools/peisim/inputs/qemu_flash_check.h"

#include <algorithm>

#include "image/reader.h"
#include "pe_image.h"
#include "tools/peisim/inputs/pei_core_machine.h"

namespace peisim {

namespace {

constexpr size_t kResetVectorBytes = 16;

std::string kindOf(image::ByteView flash) {
  // Comes first because peiCoreMachine gives nullopt here too, which would read as volumes without
  // a core.
  if (image::findVolumes(flash).empty()) return "no firmware volume";
  std::optional<uint16_t> machine = peiCoreMachine(flash);
  if (!machine) return "no PEI core image in its volumes";
  if (*machine == IMAGE_FILE_MACHINE_X64) {
    return "an image for the emulated board (its PEI core is an x64 image, which the board's emulator enters)";
  }
  if (*machine == IMAGE_FILE_MACHINE_I386) return "an ia32 image without a SEC";
  return "a PEI core image for another processor";
}

}  // namespace

std::optional<std::string> whyQemuCannotStart(image::ByteView flash) {
  // Keeps the subtraction below from wrapping on a short flash.
  if (flash.size() < kResetVectorBytes) return "it is shorter than the reset vector's 16 bytes";
  const image::ByteView vector = flash.subspan(flash.size() - kResetVectorBytes);
  // Blank means one value throughout: fifteen 0xFF bytes and one 0xEA count as code, as do sixteen
  // 0x90.
  const bool blank = std::all_of(vector.begin(), vector.end(), [&](uint8_t byte) { return byte == vector[0]; }) &&
                     (vector[0] == 0xFF || vector[0] == 0x00);
  if (!blank) return std::nullopt;
  return "it is " + kindOf(flash) +
         " and nothing lies at its reset vector: the 16 bytes at 0xFFFFFFF0, where QEMU starts the processor and "
         "boards/q35.toml places SEC, are " +
         (vector[0] == 0xFF ? "erased" : "zero");
}

}  // namespace peisim
