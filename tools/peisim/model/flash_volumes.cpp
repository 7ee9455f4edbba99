/*
 * Reads a flash image into volumes and layout tables, measures a volume's space and lists faults.
 * readFlashVolumes fills out.volumes before it reads the layouts, because each layout entry is
 * checked against the volume starts. volumeFaults reaches nested volumes through collectFaults and
 * collectSectionFaults, which call each other.
 */
#include "tools/peisim/model/flash_volumes.h"

#include <algorithm>

#include "image/flash.h"
#include "image/guid.h"
#include "image/hex_text.h"
#include "tools/peisim/model/firmware_decoder.h"

namespace peisim {

namespace {

constexpr uint64_t kFileAlignment = 8;

}  // namespace

VolumeSpace spaceOf(const image::VolumeInfo &volume) {
  uint64_t end = volume.first_file;
  uint64_t pad = 0;
  for (const image::FileInfo &file : volume.files) {
    // Rounds the end up to the next multiple of 8: a file at offset 72 of 29 bytes ends at 101,
    // which becomes 104.
    uint64_t file_end = (file.offset + file.size + kFileAlignment - 1) / kFileAlignment * kFileAlignment;
    end = std::max(end, file_end);
    if (file.type == EFI_FV_FILETYPE_FFS_PAD) pad += file_end - file.offset;
  }
  // Rounding or a damaged size can put the end past the volume, and the unsigned subtraction below
  // would then wrap.
  end = std::min(end, volume.length);
  VolumeSpace space;
  space.free_at_end = volume.length - end;
  // Capping pad at end keeps free within the volume's length, so used cannot wrap. With length
  // 1000, end 600 and pad 100, free_at_end is 400, free 500 and used 500.
  space.free = space.free_at_end + std::min(pad, end);
  space.used = volume.length - space.free;
  return space;
}

std::string uiName(const image::FileInfo &file) {
  const image::SectionInfo *ui = image::findSection(file.sections, EFI_SECTION_USER_INTERFACE);
  return ui != nullptr ? ui->text : std::string();
}

FlashVolumes readFlashVolumes(image::ByteView flash) {
  FlashVolumes out;
  out.size = flash.size();
  out.base = image::kFlashTop - flash.size();
  out.volumes = image::findVolumes(flash, firmwareReadOptions());
  // Only an exact start counts; an address inside a volume does not.
  auto volumeAt = [&](uint64_t address) {
    return std::any_of(out.volumes.begin(), out.volumes.end(),
                       [&](const image::VolumeInfo &volume) { return out.base + volume.offset == address; });
  };
  for (const image::VolumeInfo &volume : out.volumes) {
    std::optional<image::FlashLayoutInfo> layout = image::findFlashLayout(volume);
    if (!layout) continue;
    // The reference is used only until the next emplace_back, which may move the elements.
    LayoutFound &found = out.layouts.emplace_back(LayoutFound{out.base + volume.offset, {}, layout->error});
    for (const FLASH_LAYOUT_ENTRY &entry : layout->entries)
      found.entries.push_back({entry, volumeAt(entry.BaseAddress)});
  }
  return out;
}

namespace {

// Declared ahead because the two functions recurse into each other.
void collectFaults(const image::VolumeInfo &volume, const std::string &where, std::vector<std::string> &out);

void collectSectionFaults(const std::vector<image::SectionInfo> &sections, std::vector<std::string> &out) {
  for (const image::SectionInfo &section : sections) {
    for (const image::VolumeInfo &nested : section.volumes) collectFaults(nested, "a volume inside a file", out);
    collectSectionFaults(section.children, out);
  }
}

void collectFaults(const image::VolumeInfo &volume, const std::string &where, std::vector<std::string> &out) {
  for (const std::string &error : volume.errors) out.push_back(where + ": " + error);
  for (const image::FileInfo &file : volume.files) {
    if (!file.error.empty()) out.push_back(where + ", file " + image::formatGuid(file.name) + ": " + file.error);
    collectSectionFaults(file.sections, out);
  }
}

}  // namespace

std::vector<std::string> volumeFaults(const FlashVolumes &flash) {
  std::vector<std::string> out;
  for (const image::VolumeInfo &volume : flash.volumes) {
    collectFaults(volume, "the volume at " + image::hexText(flash.base + volume.offset, 8), out);
  }
  return out;
}

}  // namespace peisim
