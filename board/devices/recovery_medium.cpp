/*
 * Serves the image as a stream: a DATA read builds its value byte by byte from the current offset,
 * which a four-byte OFFSET write sets and each DATA byte moves on.
 */
#include "board/devices/recovery_medium.h"

namespace board {

uint32_t RecoveryMedium::read(uint16_t offset, uint8_t width) {
  switch (offset) {
    case kSizeRegister: return static_cast<uint32_t>(image_.size());
    case kOffsetRegister: return offset_;
    case kDataRegister: {
      uint32_t value = 0;
      for (uint8_t i = 0; i < width; i++) {
        uint8_t byte = offset_ < image_.size() ? image_[offset_] : 0xFF;
        value |= static_cast<uint32_t>(byte) << (8 * i);
        // Stopping at UINT32_MAX keeps a long read from wrapping round to the image's start.
        if (offset_ < UINT32_MAX) offset_++;
      }
      return value;
    }
    default: return 0xFFFFFFFF;
  }
}

void RecoveryMedium::write(uint16_t offset, uint8_t width, uint32_t value) {
  if (offset == kOffsetRegister && width == 4) offset_ = value;
}

}  // namespace board
