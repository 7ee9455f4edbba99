// Rebasing of the images inside built files and volumes (internal).
#pragma once

#include <cstdint>
#include <span>

namespace image {

// PE32/TE sections of the stream, and the volumes of FV image sections,
// rebased for the stream lying at `address`. Encapsulated images are left.
void rebaseSectionImages(std::span<uint8_t> stream, uint64_t address);
// Every valid file of the volume, data checksums taken again.
void rebaseVolumeImages(std::span<uint8_t> volume, uint64_t address);

}  // namespace image
