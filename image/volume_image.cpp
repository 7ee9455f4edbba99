/*
 * Wraps a finished volume into a section stream and makes that stream the body of a volume image
 * file, either directly or packed into one compression section.
 */
#include "image/volume_image.h"

#include "image/compress/lzma_encoder.h"
#include "image/compress/standard_encoder.h"
#include "image/section.h"
#include "pi_firmware_volume.h"

namespace image {

// The empty RAW section is just its 4-byte header, and the next section's header takes 4 more, so
// the volume starts at offset 8.
Bytes volumeImageStream(ByteView volume) { return sectionStream({rawSection({}), firmwareVolumeImageSection(volume)}); }

FfsFile volumeImageFile(const EFI_GUID &name, ByteView volume, VolumeCompression compression) {
  Bytes stream = volumeImageStream(volume);
  Bytes body;
  switch (compression) {
    case VolumeCompression::kNone: body = std::move(stream); break;
    case VolumeCompression::kStandard:
      body = compressedSection(EFI_STANDARD_COMPRESSION, stream, compress::standardEncoder());
      break;
    case VolumeCompression::kLzma:
      body = compressedSection(EFI_CUSTOMIZED_COMPRESSION, stream, compress::lzmaEncoder());
      break;
  }
  return {.name = name, .type = EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, .body = std::move(body)};
}

}  // namespace image
