#include "image/nvram/nvram_copy.h"

#include "image/hex_text.h"
#include "image/volume.h"

namespace image {

namespace {

Volume nvramVolume(uint32_t size) {
  Volume volume;
  volume.length = size;
  return volume;
}

}  // namespace

Bytes buildNvramCopy(const NvarLog &log, const NvramCopyOptions &options) {
  Volume volume = nvramVolume(options.size);
  // The firmware reads the first record at a fixed offset, whatever the
  // headers say, so the file header has to end exactly there.
  uint32_t body_offset = firstFileOffset(volume) + kFileHeaderSize;
  if (body_offset != NVRAM_HEADER_SIZE) {
    throw ImageError("the volume and file headers end at " + hexText(body_offset) + ", not at the first record");
  }
  if (options.size <= body_offset) throw ImageError("store copy of " + hexText(options.size) + " bytes is too small");
  volume.files.push_back(FfsFile{.name = kNvramFileGuid,
                                 .type = EFI_FV_FILETYPE_RAW,
                                 .state = options.state,
                                 .body = log.layOut(options.size - body_offset, 0)});
  return buildVolume(volume);
}

void placeNvramCopies(FlashImage &flash, ByteView main, std::optional<ByteView> backup) {
  flash.place(kNvramMainAddress, main);
  if (backup) flash.place(kNvramBackupAddress, *backup);
}

}  // namespace image
