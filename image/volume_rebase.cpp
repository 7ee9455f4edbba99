/*
 * Patches images in place by mutual recursion: the section walk rebases PE32 and TE data and hands
 * a nested volume to the volume walk, which passes the bodies of its valid section files back.
 * Offsets are added to the address at each level. Checksums are redone innermost first, because an
 * outer file's data includes the inner volume.
 */
#include "image/volume_rebase.h"

#include "image/byte_order.h"
#include "image/ffs_file.h"
#include "image/guid.h"
#include "image/image_rebase.h"
#include "image/reader.h"
#include "image/section_walk.h"

namespace image {

void rebaseSectionImages(std::span<uint8_t> stream, uint64_t address) {
  walkSections(stream, [&](uint32_t offset, uint8_t type, uint32_t size) {
    // size includes the 4-byte section header: a section at offset 8 with size 0x104 has 0x100
    // data bytes, at address + 12.
    std::span<uint8_t> data = stream.subspan(offset + 4, size - 4);
    uint64_t data_address = address + offset + 4;
    if (type == EFI_SECTION_PE32 || type == EFI_SECTION_TE) {
      try {
        rebaseImage(data, data_address);
      } catch (const ImageError &error) {
        throw ImageError(std::string("cannot rebase the image at ") + hexText(data_address) + ": " + error.what() +
                         " (build its file with rebase = false to keep it as it is)");
      }
    } else if (type == EFI_SECTION_FIRMWARE_VOLUME_IMAGE) {
      rebaseVolumeImages(data, data_address);
    }
  });
}

void rebaseVolumeImages(std::span<uint8_t> volume, uint64_t address) {
  VolumeInfo info = readVolume(volume);
  if (!info.signature_ok) return;  // not a volume we can walk
  for (const FileInfo &file : info.files) {
    if (file.state != EFI_FILE_DATA_VALID && file.state != EFI_FILE_MARKED_FOR_UPDATE) continue;
    if (!fileHoldsSections(file.type) || !file.error.empty() || file.size < kFileHeaderSize) continue;
    if (file.offset + file.size > volume.size()) continue;
    std::span<uint8_t> body = volume.subspan(file.offset + kFileHeaderSize, file.size - kFileHeaderSize);
    rebaseSectionImages(body, address + file.offset + kFileHeaderSize);
    // A deliberately wrong checksum stays wrong.
    if ((file.attributes & FFS_ATTRIB_CHECKSUM) && file.data_checksum_ok) {
      // data_checksum_ok was read before the rebase changed the body, so it still tells whether
      // the file came in with a matching checksum.
      storeFileDataChecksum(volume.subspan(file.offset, file.size));
    }
  }
}

}  // namespace image
