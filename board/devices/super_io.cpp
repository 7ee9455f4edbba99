/*
 * Keeps the chip's two register sets and serves them through two port objects that refer back to
 * the same chip. An access first checks that its absolute port is decoded; otherwise reads give
 * 0xFF and writes are dropped. Configuration accesses then depend on the mode latch and go through
 * the index, while runtime bytes are addressed directly by offset.
 */
#include "board/devices/super_io.h"

namespace board {

std::array<uint8_t, 256> SuperIo::configResetValues() {
  std::array<uint8_t, 256> values{};
  values[0x01] = 0x07;  // power and clock control
  values[0x02] = 0x05;  // serial port power
  values[kDeviceIdRegister] = kDeviceId;
  values[0x0E] = 0x01;  // revision
  values[0x12] = 0x4E;  // configuration port base as strapped on this board, low and high byte
  values[0x13] = 0x00;
  values[0x28] = 0x43;  // interrupt routing
  values[0x29] = 0x1F;
  return values;
}

std::array<uint8_t, 12> SuperIo::runtimeResetValues() {
  return {0x00, 0x03, 0x00, 0x00, 0x00, 0xFF, 0x40, 0x11, 0x00, 0x00, 0xFF, 0x2D};
}

void SuperIo::reset() {
  config_mode_ = false;
  index_ = 0;
  config_registers_ = configResetValues();
  runtime_registers_ = runtimeResetValues();
}

uint32_t SuperIo::ConfigPorts::read(uint16_t offset, uint8_t) {
  if (!chip_.decoded(static_cast<uint16_t>(kIndexPort + offset)) || !chip_.config_mode_) return 0xFF;
  return offset == 0 ? chip_.index_ : chip_.config_registers_[chip_.index_];
}

void SuperIo::ConfigPorts::write(uint16_t offset, uint8_t, uint32_t value) {
  if (!chip_.decoded(static_cast<uint16_t>(kIndexPort + offset))) return;
  uint8_t byte = static_cast<uint8_t>(value);
  if (offset == 0) {
    if (!chip_.config_mode_) {
      // Outside configuration mode any byte but the key is dropped, and the index keeps its value.
      chip_.config_mode_ = byte == kEnterKey;
    } else if (byte == kExitKey) {
      // The exit key is tested before the index is latched, so register 0xAA cannot be selected.
      chip_.config_mode_ = false;
    } else {
      chip_.index_ = byte;
    }
    return;
  }
  // The device id and the revision at 0x0E ignore writes and keep their reset values.
  if (chip_.config_mode_ && chip_.index_ != kDeviceIdRegister && chip_.index_ != 0x0E) {
    chip_.config_registers_[chip_.index_] = byte;
  }
}

uint32_t SuperIo::RuntimePorts::read(uint16_t offset, uint8_t) {
  if (!chip_.decoded(static_cast<uint16_t>(kRuntimeBase + offset))) return 0xFF;
  return chip_.runtime_registers_[offset];
}

void SuperIo::RuntimePorts::write(uint16_t offset, uint8_t, uint32_t value) {
  if (chip_.decoded(static_cast<uint16_t>(kRuntimeBase + offset))) {
    chip_.runtime_registers_[offset] = static_cast<uint8_t>(value);
  }
}

}  // namespace board
