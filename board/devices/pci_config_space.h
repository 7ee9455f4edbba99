// PCI configuration space of bus 0. One store serves both mechanisms: the
// enhanced configuration window at 0xF8000000 (plain memory the firmware
// loads and stores directly) and configuration mechanism #1 behind ports
// 0xCF8/0xCFC, which this device serves from the same bytes. Register
// semantics (read-only IDs, write-one-to-clear status) hold for port accesses
// only, because window stores never pass through the board. A byte access at
// 0xCF9 is not configuration access: the PCH decodes it as its reset control
// register, which this device hands on.
#pragma once

#include <cstdint>
#include <optional>

#include "board/devices/reset_control.h"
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

  // A field of a register: its bits after shifting right by `shift`.
  struct Field {
    unsigned shift;
    uint32_t mask;
    uint32_t of(uint32_t value) const { return (value >> shift) & mask; }
  };

  // CONFIG_ADDRESS at 0xCF8.
  static constexpr uint32_t kConfigEnable = 0x80000000;
  static constexpr uint32_t kConfigAddressBits = 0x80FFFFFC;  // reserved bits 30:24 and 1:0 read 0
  static constexpr Field kConfigBus{16, 0xFF};                // bits 23:16
  static constexpr Field kConfigDevice{11, 0x1F};             // bits 15:11
  static constexpr Field kConfigFunction{8, 0x7};             // bits 10:8
  static constexpr uint32_t kConfigRegister = 0xFC;           // bits 7:2, a dword

  // The type 0 header.
  static constexpr uint16_t kVendorIdRegister = 0x00;
  static constexpr uint16_t kDeviceIdRegister = 0x02;
  static constexpr uint16_t kRevisionIdRegister = 0x08;  // the class code follows in 0x09-0x0B
  static constexpr uint16_t kHeaderTypeRegister = 0x0E;
  static constexpr uint8_t kMultiFunction = 0x80;  // header type bit 7
  static constexpr uint32_t kHostBridgeClass = 0x060000;
  static constexpr uint32_t kIsaBridgeClass = 0x060100;

  // The PCH LPC bridge at 0:1F.0 and its registers.
  static constexpr uint8_t kLpcDevice = 0x1F;
  static constexpr uint16_t kLpcIoDecodeRanges = 0x80;
  static constexpr uint16_t kLpcIoDecodeEnables = 0x82;
  static constexpr uint16_t kLpcGenericDecode1 = 0x84;  // four dwords up to 0x90
  static constexpr unsigned kLpcGenericDecodeCount = 4;
  // GEN_PMCON_3: two status bits that a write of one clears and a write of
  // zero leaves, among plain read-write ones.
  static constexpr uint16_t kLpcGenPmCon3 = 0xA4;
  static constexpr uint8_t kPowerFailure = 0x02;     // PWR_FLR, bit 1: the suspend well lost power
  static constexpr uint8_t kRtcPowerFailure = 0x04;  // RTC_PWR_STS, bit 2: the clock's well lost power

  // Fields of the I/O decode ranges register: each is an index into the
  // list of bases its device may decode at.
  static constexpr Field kSerialARange{0, 0x7};   // bits 2:0
  static constexpr Field kSerialBRange{4, 0x7};   // bits 6:4
  static constexpr Field kParallelRange{8, 0x3};  // bits 9:8
  static constexpr Field kFloppyRange{12, 0x1};   // bit 12

  // Bits of the I/O decode enables register.
  static constexpr uint16_t kDecodeSerialA = 0x0001;
  static constexpr uint16_t kDecodeSerialB = 0x0002;
  static constexpr uint16_t kDecodeParallel = 0x0004;
  static constexpr uint16_t kDecodeFloppy = 0x0008;
  static constexpr uint16_t kDecodeGamePort200 = 0x0100;
  static constexpr uint16_t kDecodeGamePort208 = 0x0200;
  static constexpr uint16_t kDecodeKeyboard = 0x0400;         // 0x60 and 0x64
  static constexpr uint16_t kDecodeMicrocontroller = 0x0800;  // 0x62 and 0x66
  static constexpr uint16_t kDecodeConfigPort2E = 0x1000;     // 0x2E and 0x2F
  static constexpr uint16_t kDecodeConfigPort4E = 0x2000;     // 0x4E and 0x4F

  // Fields of a generic decode range register.
  static constexpr uint32_t kGenericEnable = 0x00000001;
  static constexpr uint32_t kGenericBase = 0x0000FFFC;  // bits 15:2
  // Bits 23:18 mask address bits 7:2; address bits 1:0 are always ignored.
  static constexpr Field kGenericAddressMask{16, 0xFC};

  static constexpr uint16_t kIntelVendorId = 0x8086;
  static constexpr uint16_t kHostBridgeDeviceId = 0x1918;
  static constexpr uint16_t kLpcDeviceId = 0xA149;

  // `window` is the mapped configuration window of bus 0 (1 MiB).
  PciConfigSpace(uint8_t *window, ResetControl *reset_control) : window_(window), reset_control_(reset_control) {}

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
  bool rtcPowerFailed() const { return rtc_power_failed_; }

  uint8_t read8(uint8_t device, uint8_t function, uint16_t reg) const;
  uint16_t read16(uint8_t device, uint8_t function, uint16_t reg) const;
  uint32_t read32(uint8_t device, uint8_t function, uint16_t reg) const;
  void write8(uint8_t device, uint8_t function, uint16_t reg, uint8_t value);
  void write32(uint8_t device, uint8_t function, uint16_t reg, uint32_t value);
  uint32_t addressLatch() const { return address_; }

 private:
  // The function and dword that CONFIG_ADDRESS selects on bus 0.
  struct Selected {
    uint8_t device;
    uint8_t function;
    uint16_t dword;
    // Register of byte `index` of an access at data-port offset `offset`
    // (4 to 7), and whether it lies in the selected dword: an access never
    // reaches past it.
    uint16_t reg(uint16_t offset, uint8_t index) const { return static_cast<uint16_t>(dword + (offset - 4) + index); }
    bool holds(uint16_t reg) const { return (reg & ~3u) == dword; }
  };
  // Nothing while the enable bit is clear or another bus is addressed.
  std::optional<Selected> selected() const;

  // Each function takes 4 KiB of the window: device in bits 19:15, function
  // in bits 14:12.
  uint8_t *function(uint8_t device, uint8_t function) const {
    return window_ + (static_cast<uint32_t>(device) << 15) + (static_cast<uint32_t>(function) << 12);
  }
  bool present(uint8_t device, uint8_t function) const { return read16(device, function, kVendorIdRegister) != 0xFFFF; }
  void writeByteFromPort(uint8_t device, uint8_t function, uint16_t reg, uint8_t value);

  // The byte at 0xCF9 belongs to the reset control register.
  static bool resetControlAccess(uint16_t offset, uint8_t width) {
    return offset == ResetControl::kPort - kAddressPort && width == 1;
  }

  uint8_t *window_;
  ResetControl *reset_control_;
  uint32_t address_ = 0;
  bool rtc_power_failed_ = false;
};

}  // namespace board
