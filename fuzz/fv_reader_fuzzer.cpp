// libFuzzer harness: any bytes as a flash image read the way `peisim fv`
// reads one: volumes found by their signature, their files and sections
// read, compressed sections expanded by the firmware's own decoders, and
// every section searched for as the tools search. The readers must never
// throw, crash or read outside the bytes.
#include <cstddef>
#include <cstdint>

#include "image/reader.h"
#include "tools/peisim/model/firmware_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  static const image::ReadOptions options = peisim::firmwareReadOptions();
  std::vector<uint8_t> flash(data, data + size);
  for (const image::VolumeInfo &volume : image::findVolumes(flash, options)) {
    for (const image::FileInfo &file : volume.files) {
      image::findFile(volume, file.name);
      for (uint8_t type : {EFI_SECTION_TE, EFI_SECTION_PE32, EFI_SECTION_USER_INTERFACE, EFI_SECTION_PEI_DEPEX}) {
        image::findSection(file.sections, type);
      }
    }
  }
  image::readVolume(flash, options);
  image::readSections(flash, options);
  return 0;
}
