// A volume carried in a file of another volume, as a build nests a volume
// for the next phase: a FIRMWARE_VOLUME_IMAGE file whose FV image section
// holds the inner volume, stored as it is or compressed.
#pragma once

#include <cstdint>

#include "efi_types.h"
#include "image/bytes.h"
#include "image/ffs_file.h"

namespace image {

enum class VolumeCompression : uint8_t {
  kNone = EFI_NOT_COMPRESSED,  // the FV image section lies directly in the file
  kStandard = EFI_STANDARD_COMPRESSION,
  kLzma = EFI_CUSTOMIZED_COMPRESSION,
};

// The section stream that carries the volume: an empty RAW section, so that
// the volume lies 8-byte aligned behind its FV image section header wherever
// the stream starts 8-byte aligned (a file body, a decompressed buffer), then
// the FV image section.
Bytes volumeImageStream(ByteView volume);

// The FIRMWARE_VOLUME_IMAGE file; with compression, the stream is inside one
// compression section of that type. Throws ImageError when it does not fit.
FfsFile volumeImageFile(const EFI_GUID &name, ByteView volume,
                        VolumeCompression compression = VolumeCompression::kNone);

}  // namespace image
