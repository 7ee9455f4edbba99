// PCI configuration space of bus 0. One store serves both mechanisms: the
// enhanced configuration window at 0xF8000000 (plain memory the firmware
// loads and stores directly) and configuration mechanism #1 behind ports
// 0xCF8/0xCFC, which this device serves from the same bytes. Register
// semantics (read-only IDs, write-one-to-clear status) hold for port accesses
// only, because window stores never pass through the board.
#pragma once

#include <cstdint>

#include "board/io_bus.h"

namespace board {

// Answers whether the LPC bridge forwards an I/O port to the LPC bus, so the
// Super I/O and keyboard controller models answer only once decoded.
class LpcDecoder {
 public:
  virtual ~LpcDecoder() = default;
  virtual bool decodes(uint16_t port) const = 0;
};

class PciConfigSpace : public IoDevice, public LpcDecoder {
 public:
  static constexpr uint16_t kAddressPort = 0xCF8;
  static constexpr uint16_t kLastPort = 0xCFF;

  // The PCH LPC bridge at 0:1F.0 and its registers.
  static constexpr uint8_t kLpcDevice = 0x1F;
  static constexpr uint16_t kLpcIoDecodeRanges = 0x80;
  static constexpr uint16_t kLpcIoDecodeEnables = 0x82;
  static constexpr uint16_t kLpcGenericDecode1 = 0x84;  // four dwords up to 0x90
  static constexpr uint16_t kLpcGenPmCon3 = 0xA4;
  static constexpr uint8_t kRtcPowerFailure = 0x04;  // bit 2 of 0xA4, write one to clear

  static constexpr uint16_t kIntelVendorId = 0x8086;
  static constexpr uint16_t kHostBridgeDeviceId = 0x1918;
  static constexpr uint16_t kLpcDeviceId = 0xA149;

  // `window` is the mapped configuration window of bus 0 (1 MiB).
  explicit PciConfigSpace(uint8_t *window) : window_(window) {}

  std::string name() const override { return "PCI configuration mechanism #1"; }
  uint32_t read(uint16_t offset, uint8_t width) override;
  void write(uint16_t offset, uint8_t width, uint32_t value) override;
  // Absent functions read all ones; the host bridge and the LPC bridge come
  // up with their IDs and their decode registers cleared.
  void reset() override;

  bool decodes(uint16_t port) const override;

  // The RTC power-failure status (bit 2 of 0xA4). It lives in the clock's
  // power well, so it outlasts resets until software writes one to it.
  void setRtcPowerFailed(bool failed);

  uint8_t read8(uint8_t device, uint8_t function, uint16_t reg) const;
  uint16_t read16(uint8_t device, uint8_t function, uint16_t reg) const;
  uint32_t read32(uint8_t device, uint8_t function, uint16_t reg) const;
  void write8(uint8_t device, uint8_t function, uint16_t reg, uint8_t value);
  void write32(uint8_t device, uint8_t function, uint16_t reg, uint32_t value);
  uint32_t addressLatch() const { return address_; }

 private:
  uint8_t *function(uint8_t device, uint8_t function) const {
    return window_ + (static_cast<uint32_t>(device) << 15) + (static_cast<uint32_t>(function) << 12);
  }
  bool present(uint8_t device, uint8_t function) const { return read16(device, function, 0) != 0xFFFF; }
  void writeByteFromPort(uint8_t device, uint8_t function, uint16_t reg, uint8_t value);

  uint8_t *window_;
  uint32_t address_ = 0;
  bool rtc_power_failed_ = false;
};

}  // namespace board
