// A flash part image ending at a chosen address (4 GiB on the board), erased
// to 0xFF, with volumes and other regions placed at physical addresses.
#pragma once

#include <cstdint>

#include "board_layout.h"
#include "image/bytes.h"
#include "image/volume.h"

namespace image {

inline constexpr uint64_t kFlashTop = 0x100000000ull;
inline constexpr uint32_t kBoardFlashSize = BOARD_FLASH_SIZE;  // BOARD_FLASH_BASE up to 4 GiB

class FlashImage {
 public:
  explicit FlashImage(uint32_t size = kBoardFlashSize, uint64_t top = kFlashTop);

  uint64_t base() const { return top_ - bytes_.size(); }
  uint64_t top() const { return top_; }
  const Bytes &bytes() const { return bytes_; }

  // Copies bytes to a physical address. Throws ImageError outside the part
  // or over something already placed.
  void place(uint64_t address, ByteView bytes);
  // Builds the volume for this address (its images rebased there) and
  // places it. Returns the volume's bytes.
  Bytes placeVolume(uint64_t address, const Volume &volume);

 private:
  uint64_t top_;
  Bytes bytes_;
  std::vector<std::pair<uint64_t, uint64_t>> used_;  // [begin, end) placed
};

}  // namespace image
