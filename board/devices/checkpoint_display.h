// The four-character checkpoint display at port 0xE0. A 32-bit write shows
// its most significant byte as the first character. The display latches only
// whole dwords; narrower writes do not change it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/devices/event_log.h"
#include "board/io_bus.h"

namespace board {

class CheckpointDisplay : public IoDevice {
 public:
  static constexpr uint16_t kPort = 0xE0;
  static constexpr uint16_t kLast = 0xE3;

  explicit CheckpointDisplay(EventLog *events = nullptr) : events_(events) {}

  std::string name() const override { return "checkpoint display"; }
  uint32_t read(uint16_t, uint8_t) override { return 0xFFFFFFFF; }  // write-only
  void write(uint16_t offset, uint8_t width, uint32_t value) override {
    if (offset != 0 || width != 4) return;
    values_.push_back(value);
    if (events_) events_->record(EventKind::kCheckpoint, value);
  }
  void reset() override { values_.clear(); }

  const std::vector<uint32_t> &values() const { return values_; }
  std::vector<std::string> identifiers() const {
    std::vector<std::string> out;
    for (uint32_t value : values_) out.push_back(toText(value));
    return out;
  }
  static std::string toText(uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
  }

 private:
  EventLog *events_;
  std::vector<uint32_t> values_;
};

}  // namespace board
