// A bounds-checked walk over a section stream, shared by the readers and
// the rebasing of built volumes.
#pragma once

#include <cstdint>
#include <string>

#include "image/byte_order.h"
#include "image/bytes.h"
#include "image/hex_text.h"
#include "pi_firmware_volume.h"

namespace image {

// File types whose contents are a section stream.
inline bool fileHoldsSections(uint8_t type) { return type != EFI_FV_FILETYPE_RAW && type != EFI_FV_FILETYPE_FFS_PAD; }

// Calls visit(offset, type, size) for each section; size >= 4 and the
// section lies within the stream. Returns "" at a clean end, or why the
// walk stopped: a size below the header (which would never advance) or a
// size past the end of the stream.
template <typename Visit>
std::string walkSections(ByteView stream, Visit &&visit) {
  uint64_t offset = 0;
  while (offset < stream.size()) {
    if (stream.size() - offset < sizeof(EFI_COMMON_SECTION_HEADER)) {
      return "section header at " + hexText(offset) + " is cut off by the end of its stream";
    }
    auto header = loadLe<EFI_COMMON_SECTION_HEADER>(stream.data() + offset);
    uint32_t size = EFI_SIZE24(header.Size);
    uint8_t type = header.Type;
    if (size < sizeof(EFI_COMMON_SECTION_HEADER)) {
      return "section at " + hexText(offset) + " has size " + std::to_string(size) + ", less than its header";
    }
    if (size > stream.size() - offset) {
      return "section at " + hexText(offset) + " (size " + hexText(size) + ") runs past the end of its stream";
    }
    visit(static_cast<uint32_t>(offset), type, size);
    offset = alignUp(offset + size, 4);
  }
  return "";
}

}  // namespace image
