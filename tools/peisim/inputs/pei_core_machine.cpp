/*
 * Walks the flash's volumes in order and lets the first PEI_CORE file decide the answer, even when
 * it yields none and a later volume holds another.
 */
#include "tools/peisim/inputs/pei_core_machine.h"

#include "image/pe_reader.h"
#include "image/reader.h"

namespace peisim {

std::optional<uint16_t> peiCoreMachine(image::ByteView flash) {
  for (const image::VolumeInfo &volume : image::findVolumes(flash)) {
    for (const image::FileInfo &file : volume.files) {
      if (file.type != EFI_FV_FILETYPE_PEI_CORE) continue;
      const image::SectionInfo *code = image::findSection(file.sections, EFI_SECTION_PE32);
      // A TE section counts only when the file has no PE32 one.
      if (code == nullptr) code = image::findSection(file.sections, EFI_SECTION_TE);
      if (code == nullptr) return std::nullopt;
      try {
        return image::parsePeImage(code->data).machine;
      } catch (const image::ImageError &) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

}  // namespace peisim
