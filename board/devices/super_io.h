// The board's Super I/O chip. Its configuration registers sit behind the
// index/data pair 0x4E/0x4F and answer only in configuration mode, entered
// by writing the key 0x55 to the index port and left by writing 0xAA. Its
// runtime registers are twelve bytes at 0x680-0x68B. Both answer only while
// the LPC bridge forwards their ports.
#pragma once

#include <array>
#include <cstdint>

#include "board/devices/pci_config_space.h"
#include "board/io_bus.h"

namespace board {

class SuperIo {
 public:
  static constexpr uint16_t kIndexPort = 0x4E;
  static constexpr uint16_t kDataPort = 0x4F;
  static constexpr uint16_t kRuntimeBase = 0x680;
  static constexpr uint16_t kRuntimeLast = 0x68B;
  static constexpr uint8_t kEnterKey = 0x55;
  static constexpr uint8_t kExitKey = 0xAA;
  static constexpr uint8_t kDeviceIdRegister = 0x0D;
  static constexpr uint8_t kDeviceId = 0x7A;

  // `decoder` may be null: every port is then decoded.
  explicit SuperIo(const LpcDecoder *decoder = nullptr) : config_(*this), runtime_(*this), decoder_(decoder) {
    reset();
  }

  IoDevice &configPorts() { return config_; }
  IoDevice &runtimePorts() { return runtime_; }

  void reset();
  bool inConfigMode() const { return config_mode_; }
  uint8_t configRegister(uint8_t index) const { return config_registers_[index]; }
  uint8_t runtimeRegister(uint16_t port) const { return runtime_registers_[port - kRuntimeBase]; }
  static std::array<uint8_t, 256> configResetValues();
  static std::array<uint8_t, 12> runtimeResetValues();

 private:
  class ConfigPorts : public IoDevice {
   public:
    explicit ConfigPorts(SuperIo &chip) : chip_(chip) {}
    std::string name() const override { return "Super I/O configuration ports"; }
    uint32_t read(uint16_t offset, uint8_t width) override;
    void write(uint16_t offset, uint8_t width, uint32_t value) override;
    void reset() override { chip_.reset(); }

   private:
    SuperIo &chip_;
  };
  class RuntimePorts : public IoDevice {
   public:
    explicit RuntimePorts(SuperIo &chip) : chip_(chip) {}
    std::string name() const override { return "Super I/O runtime registers"; }
    uint32_t read(uint16_t offset, uint8_t width) override;
    void write(uint16_t offset, uint8_t width, uint32_t value) override;
    void reset() override {}  // the configuration ports reset the chip

   private:
    SuperIo &chip_;
  };

  bool decoded(uint16_t port) const { return decoder_ == nullptr || decoder_->decodes(port); }

  ConfigPorts config_;
  RuntimePorts runtime_;
  const LpcDecoder *decoder_;
  bool config_mode_ = false;
  uint8_t index_ = 0;
  std::array<uint8_t, 256> config_registers_{};
  std::array<uint8_t, 12> runtime_registers_{};
};

}  // namespace board
