// A recovery medium on the board's LPC bus, such as a service card or a stick
// holding a recovery image: a byte stream behind three dword registers.
//   base + 0  SIZE    read: bytes of the image, 0 when no medium is present
//   base + 4  OFFSET  read/write: where the next DATA read starts
//   base + 8  DATA    read: the next bytes of the image, little-endian; the
//                     offset moves on by the access width. Past the end, and
//                     without a medium, it reads all ones.
// Writes to SIZE and DATA are ignored; the medium is read-only.
#pragma once

#include <cstdint>
#include <vector>

#include "board/io_bus.h"

namespace board {

class RecoveryMedium : public IoDevice {
 public:
  static constexpr uint16_t kBase = 0x540;
  static constexpr uint16_t kLast = 0x54B;
  static constexpr uint16_t kSizeRegister = 0;
  static constexpr uint16_t kOffsetRegister = 4;
  static constexpr uint16_t kDataRegister = 8;

  std::string name() const override { return "recovery medium"; }
  uint32_t read(uint16_t offset, uint8_t width) override;
  void write(uint16_t offset, uint8_t width, uint32_t value) override;
  // The medium stays inserted across resets; only the read position goes back.
  void reset() override { offset_ = 0; }

  // A medium put in reads from its start.
  void insert(std::vector<uint8_t> image) {
    image_ = std::move(image);
    offset_ = 0;
  }
  void remove() { image_.clear(); }
  bool present() const { return !image_.empty(); }

 private:
  std::vector<uint8_t> image_;
  uint32_t offset_ = 0;
};

}  // namespace board
