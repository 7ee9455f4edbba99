// An indicator controller behind an index/data port pair at a base the test
// chooses: index at base, data at base + 1. Register 0x12 holds the indicator
// byte; writing a command to register 0x00 makes the controller take it, and
// register 0x00 then reads 0x00 (taken) unless the controller is kept busy.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "board/devices/event_log.h"
#include "board/io_bus.h"

namespace board {

class IndicatorMailbox : public IoDevice {
 public:
  static constexpr uint8_t kCommandRegister = 0x00;
  static constexpr uint8_t kIndicatorRegister = 0x12;
  static constexpr uint8_t kBusy = 0x01;
  static constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();

  struct Indication {
    uint8_t command;
    uint8_t indicator;
    bool operator==(const Indication &) const = default;
  };

  explicit IndicatorMailbox(EventLog *events = nullptr) : events_(events) {}

  std::string name() const override { return "indicator mailbox"; }
  uint32_t read(uint16_t offset, uint8_t) override {
    if (offset == 0) return index_;
    if (index_ == kCommandRegister) {
      status_reads_++;
      if (busy_reads_ > 0) {
        if (busy_reads_ != kForever) busy_reads_--;
        return kBusy;
      }
      return 0x00;
    }
    return registers_[index_];
  }
  void write(uint16_t offset, uint8_t, uint32_t value) override {
    uint8_t byte = static_cast<uint8_t>(value);
    if (offset == 0) {
      index_ = byte;
      return;
    }
    registers_[index_] = byte;
    if (index_ == kCommandRegister) {
      taken_.push_back({byte, registers_[kIndicatorRegister]});
      if (events_) events_->record(EventKind::kIndicator, registers_[kIndicatorRegister], byte);
    }
  }
  void reset() override {
    index_ = 0;
    for (uint8_t &reg : registers_) reg = 0;
    taken_.clear();
    busy_reads_ = 0;
    status_reads_ = 0;
  }

  // Register 0x00 reads busy for the next `reads` polls.
  void holdBusy(uint64_t reads = kForever) { busy_reads_ = reads; }
  const std::vector<Indication> &taken() const { return taken_; }
  uint64_t statusReads() const { return status_reads_; }

 private:
  EventLog *events_;
  uint8_t index_ = 0;
  uint8_t registers_[256] = {};
  std::vector<Indication> taken_;
  uint64_t busy_reads_ = 0;
  uint64_t status_reads_ = 0;
};

}  // namespace board
