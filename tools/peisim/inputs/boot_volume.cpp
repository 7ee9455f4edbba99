#include "tools/peisim/inputs/boot_volume.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "board/memory_map.h"
#include "image/reader.h"
#include "pi_firmware_volume.h"
#include "tools/peisim/render/text_output.h"

namespace peisim {

namespace {

constexpr uint64_t kTop = 0x100000000ull;

}  // namespace

uint32_t findBootVolume(image::ByteView flash) {
  uint64_t base = kTop - flash.size();
  for (const image::VolumeInfo &volume : image::findVolumes(flash)) {
    for (const image::FileInfo &file : volume.files) {
      if (file.type == EFI_FV_FILETYPE_PEI_CORE && file.state != 0 && file.error.empty()) {
        return static_cast<uint32_t>(base + volume.offset);
      }
    }
  }
  throw std::runtime_error("no volume of the flash image holds a PEI_CORE file; give --boot-volume");
}

void checkBootVolume(image::ByteView flash, uint32_t address) {
  uint64_t base = kTop - flash.size();
  // The board maps the whole part; only the image's own bytes can hold a volume.
  if (address < base || kTop - address < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) {
    throw std::runtime_error("boot volume " + hexAddress(address) + " lies outside the flash image (" +
                             hexAddress(base) + " up to 4 GiB)");
  }
  uint32_t signature = 0;
  std::memcpy(&signature, flash.data() + (address - base) + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature),
              sizeof(signature));
  if (signature != EFI_FVH_SIGNATURE) throw std::runtime_error("no firmware volume header at " + hexAddress(address));
}

}  // namespace peisim
