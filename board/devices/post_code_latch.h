// The POST-code latch at port 0x80: keeps every byte written, in order.
#pragma once

#include <vector>

#include "board/io_bus.h"

namespace board {

class PostCodeLatch : public IoDevice {
 public:
  static constexpr uint16_t kPort = 0x80;

  std::string name() const override { return "POST code latch"; }
  // Reading the latch gives back the last code, as the diagnostic card shows it.
  uint32_t read(uint16_t, uint8_t) override { return codes_.empty() ? 0xFF : codes_.back(); }
  void write(uint16_t, uint8_t, uint32_t value) override { codes_.push_back(static_cast<uint8_t>(value)); }
  void reset() override { codes_.clear(); }

  const std::vector<uint8_t> &codes() const { return codes_; }

 private:
  std::vector<uint8_t> codes_;
};

}  // namespace board
