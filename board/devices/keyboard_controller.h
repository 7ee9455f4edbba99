// An 8042 keyboard controller: data port 0x60, status and command port 0x64.
// Status bit 0 is "output buffer full" and bit 7 "parity error". The model
// can be present, absent (nothing drives the bus: both ports read 0xFF) or
// stuck (the status port reads one fixed value forever). It answers only
// while the LPC bridge forwards its ports.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "board/devices/pci_config_space.h"
#include "board/io_bus.h"

namespace board {

class KeyboardController {
 public:
  static constexpr uint16_t kDataPort = 0x60;
  static constexpr uint16_t kStatusPort = 0x64;
  static constexpr uint8_t kOutputFull = 0x01;
  static constexpr uint8_t kSystemFlag = 0x04;
  static constexpr uint8_t kUnlocked = 0x10;
  static constexpr uint8_t kParityError = 0x80;

  enum class Mode { kPresent, kAbsent, kStuck };

  explicit KeyboardController(const LpcDecoder *decoder = nullptr)
      : data_(*this, kDataPort), status_(*this, kStatusPort), decoder_(decoder) {}

  IoDevice &dataPort() { return data_; }
  IoDevice &statusPort() { return status_; }

  void setMode(Mode mode, uint8_t stuck_status = 0x1C) {
    mode_ = mode;
    stuck_status_ = stuck_status;
  }
  // A present controller still in its self test reads 0xFF for `reads` status reads.
  void setStartupReads(uint64_t reads) { startup_reads_ = reads; }
  // Puts a byte in the output buffer; `flags` are further status bits shown with it.
  void loadOutput(uint8_t byte, uint8_t flags = 0) {
    output_ = byte;
    output_full_ = true;
    extra_status_ = flags;
  }

  // A byte the controller holds in its output buffer each time it comes out
  // of reset, as a board whose controller reports something at power-on;
  // kept across resets until cleared.
  void loadOutputAtReset(uint8_t byte, uint8_t flags = 0) { reset_output_ = {byte, flags}; }
  void clearOutputAtReset() { reset_output_.reset(); }

  void reset() {
    mode_ = Mode::kPresent;
    startup_reads_ = 0;
    output_full_ = false;
    output_ = 0;
    extra_status_ = 0;
    if (reset_output_) loadOutput(reset_output_->first, reset_output_->second);
    status_reads_ = 0;
    data_reads_ = 0;
    writes_.clear();
  }

  uint64_t statusReads() const { return status_reads_; }
  uint64_t dataReads() const { return data_reads_; }
  const std::vector<std::pair<uint16_t, uint8_t>> &writes() const { return writes_; }

 private:
  class Port : public IoDevice {
   public:
    Port(KeyboardController &kbc, uint16_t port) : kbc_(kbc), port_(port) {}
    std::string name() const override {
      return port_ == kDataPort ? "keyboard controller data" : "keyboard controller status";
    }
    uint32_t read(uint16_t, uint8_t) override { return kbc_.read(port_); }
    void write(uint16_t, uint8_t, uint32_t value) override { kbc_.write(port_, static_cast<uint8_t>(value)); }
    void reset() override {
      if (port_ == kDataPort) kbc_.reset();
    }

   private:
    KeyboardController &kbc_;
    uint16_t port_;
  };

  uint8_t read(uint16_t port);
  void write(uint16_t port, uint8_t value);

  Port data_;
  Port status_;
  const LpcDecoder *decoder_;
  Mode mode_ = Mode::kPresent;
  uint8_t stuck_status_ = 0x1C;
  uint64_t startup_reads_ = 0;
  bool output_full_ = false;
  uint8_t output_ = 0;
  uint8_t extra_status_ = 0;
  std::optional<std::pair<uint8_t, uint8_t>> reset_output_;
  uint64_t status_reads_ = 0;
  uint64_t data_reads_ = 0;
  std::vector<std::pair<uint16_t, uint8_t>> writes_;
};

}  // namespace board
