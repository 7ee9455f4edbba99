/*
 * Wraps the encoded table in an FFS file and finds it again in a parsed volume, using one GUID as
 * both file name and section subtype.
 */
#include "image/flash_layout_file.h"

#include "image/section.h"

namespace image {

namespace {

constexpr EFI_GUID kLayoutFileName = FLASH_LAYOUT_FILE_GUID;

}  // namespace

FfsFile flashLayoutFile(const std::vector<FLASH_LAYOUT_ENTRY> &entries) {
  return {.name = kLayoutFileName,
          .type = EFI_FV_FILETYPE_FREEFORM,
          .body = sectionStream({freeformSubtypeSection(kLayoutFileName, encodeFlashLayout(entries))})};
}

std::optional<FlashLayoutInfo> findFlashLayout(const VolumeInfo &volume) {
  const FileInfo *file = findFile(volume, kLayoutFileName);
  // A file of this name but another type counts as no layout file, while a missing section below
  // is reported as an error.
  if (file == nullptr || file->type != EFI_FV_FILETYPE_FREEFORM) return std::nullopt;
  const SectionInfo *section = findSection(file->sections, EFI_SECTION_FREEFORM_SUBTYPE_GUID);
  if (section == nullptr) {
    FlashLayoutInfo info;
    info.error = "the layout file has no FREEFORM_SUBTYPE_GUID section";
    return info;
  }
  return readFlashLayout(section->data);
}

}  // namespace image
