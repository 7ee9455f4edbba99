// Lays a PE image out as it lies in memory, so that it can run in place:
// every section's raw data starts at its RVA.
#pragma once

#include "image/bytes.h"

namespace image {

// Headers unchanged in place; each section's PointerToRawData becomes its
// VirtualAddress and SizeOfRawData covers max(VirtualSize, SizeOfRawData)
// (uninitialised data becomes zeros), FileAlignment = SectionAlignment.
// File offsets of debug records are moved with their sections. An image
// already laid out so comes back unchanged. Convert to TE afterwards if wanted.
Bytes executeInPlaceLayout(ByteView pe);

}  // namespace image
