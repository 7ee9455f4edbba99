#include "tools/peisim/inputs/boot_volume.h"

#include <algorithm>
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
  std::vector<image::VolumeInfo> volumes = image::findVolumes(flash);
  for (const image::VolumeInfo &volume : volumes) {
    for (const image::FileInfo &file : volume.files) {
      if (file.type != EFI_FV_FILETYPE_PEI_CORE || file.state == 0) continue;
      // The image is at fault, not the choice of volume: say so.
      if (!file.error.empty() || !volume.errors.empty()) {
        throw std::runtime_error(
            "the volume at " + hexAddress(base + volume.offset) +
            " that holds the PEI_CORE file is broken: " + (file.error.empty() ? volume.errors.front() : file.error));
      }
      return static_cast<uint32_t>(base + volume.offset);
    }
  }
  // An image with no core at all may still be a volume of PEIMs to try:
  // another volume can be booted only when it is whole and holds PEIMs.
  std::string candidates;
  for (const image::VolumeInfo &volume : volumes) {
    bool peims = std::any_of(volume.files.begin(), volume.files.end(),
                             [](const image::FileInfo &file) { return file.type == EFI_FV_FILETYPE_PEIM; });
    if (volume.errors.empty() && peims)
      candidates += (candidates.empty() ? "" : ", ") + hexAddress(base + volume.offset);
  }
  if (candidates.empty()) {
    throw std::runtime_error("no volume of the flash image holds a PEI_CORE file, and none holds PEIMs to boot");
  }
  throw std::runtime_error(
      "no volume of the flash image holds a PEI_CORE file; to boot one that holds PEIMs, give "
      "--boot-volume with its address: " +
      candidates);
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
  uint64_t length = 0;
  std::memcpy(&length, flash.data() + (address - base) + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength),
              sizeof(length));
  if (length > kTop - address) {
    throw std::runtime_error("the boot volume at " + hexAddress(address) + " is cut short: it is " + sizeText(length) +
                             " long, and the image ends " + sizeText(kTop - address) +
                             " after its start (is the file truncated?)");
  }
}

}  // namespace peisim
