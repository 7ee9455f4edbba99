#include "board/devices/pci_config_space.h"

#include <cstring>

namespace board {

namespace {

constexpr uint32_t kFunctionSize = 0x1000;
constexpr uint32_t kBusSize = 32 * 8 * kFunctionSize;

void initHeader(uint8_t *space, uint16_t device_id, uint32_t class_code, uint8_t header_type) {
  std::memset(space, 0, kFunctionSize);
  uint16_t vendor = PciConfigSpace::kIntelVendorId;
  std::memcpy(space + 0x00, &vendor, 2);
  std::memcpy(space + 0x02, &device_id, 2);
  uint32_t class_revision = class_code << 8 | 0x01;
  std::memcpy(space + 0x08, &class_revision, 4);
  space[0x0E] = header_type;
}

// Bytes of the type 0 header that software cannot change.
bool readOnly(uint16_t reg) { return reg <= 0x03 || (reg >= 0x08 && reg <= 0x0B) || reg == 0x0E; }

}  // namespace

void PciConfigSpace::reset() {
  std::memset(window_, 0xFF, kBusSize);
  address_ = 0;
  initHeader(function(0, 0), kHostBridgeDeviceId, 0x060000, 0x00);
  initHeader(function(kLpcDevice, 0), kLpcDeviceId, 0x060100, 0x80);
  setRtcPowerFailed(rtc_power_failed_);
}

void PciConfigSpace::setRtcPowerFailed(bool failed) {
  rtc_power_failed_ = failed;
  uint8_t &status = function(kLpcDevice, 0)[kLpcGenPmCon3];
  status = static_cast<uint8_t>(failed ? status | kRtcPowerFailure : status & ~kRtcPowerFailure);
}

uint8_t PciConfigSpace::read8(uint8_t device, uint8_t fn, uint16_t reg) const { return function(device, fn)[reg]; }

uint16_t PciConfigSpace::read16(uint8_t device, uint8_t fn, uint16_t reg) const {
  uint16_t value;
  std::memcpy(&value, function(device, fn) + reg, 2);
  return value;
}

uint32_t PciConfigSpace::read32(uint8_t device, uint8_t fn, uint16_t reg) const {
  uint32_t value;
  std::memcpy(&value, function(device, fn) + reg, 4);
  return value;
}

void PciConfigSpace::write8(uint8_t device, uint8_t fn, uint16_t reg, uint8_t value) {
  function(device, fn)[reg] = value;
}

void PciConfigSpace::write32(uint8_t device, uint8_t fn, uint16_t reg, uint32_t value) {
  std::memcpy(function(device, fn) + reg, &value, 4);
}

void PciConfigSpace::writeByteFromPort(uint8_t device, uint8_t fn, uint16_t reg, uint8_t value) {
  if (!present(device, fn) || readOnly(reg)) return;
  uint8_t *byte = function(device, fn) + reg;
  if (device == kLpcDevice && fn == 0 && reg == kLpcGenPmCon3) {
    *byte = static_cast<uint8_t>((value & ~kRtcPowerFailure) | (*byte & kRtcPowerFailure));
    if ((value & kRtcPowerFailure) != 0) setRtcPowerFailed(false);
    return;
  }
  *byte = value;
}

uint32_t PciConfigSpace::read(uint16_t offset, uint8_t width) {
  if (offset < 4) return (offset == 0 && width == 4) ? address_ : 0xFFFFFFFF;
  uint8_t bus = static_cast<uint8_t>(address_ >> 16);
  uint8_t device = (address_ >> 11) & 0x1F;
  uint8_t fn = (address_ >> 8) & 7;
  if (!(address_ & 0x80000000u) || bus != 0) return 0xFFFFFFFF;
  uint16_t first = static_cast<uint16_t>((address_ & 0xFC) + (offset - 4));
  uint32_t value = 0;
  // An access never reaches past the dword the address selects.
  for (uint8_t i = 0; i < width; i++) {
    uint16_t reg = static_cast<uint16_t>(first + i);
    uint8_t byte = ((reg & ~3u) == (address_ & 0xFC)) ? read8(device, fn, reg) : 0xFF;
    value |= static_cast<uint32_t>(byte) << (8 * i);
  }
  return value;
}

void PciConfigSpace::write(uint16_t offset, uint8_t width, uint32_t value) {
  if (offset < 4) {
    // Only a dword write at 0xCF8 loads the address; reserved bits read 0.
    if (offset == 0 && width == 4) address_ = value & 0x80FFFFFCu;
    return;
  }
  uint8_t bus = static_cast<uint8_t>(address_ >> 16);
  if (!(address_ & 0x80000000u) || bus != 0) return;
  uint8_t device = (address_ >> 11) & 0x1F;
  uint8_t fn = (address_ >> 8) & 7;
  uint16_t first = static_cast<uint16_t>((address_ & 0xFC) + (offset - 4));
  for (uint8_t i = 0; i < width; i++) {
    uint16_t reg = static_cast<uint16_t>(first + i);
    if ((reg & ~3u) == (address_ & 0xFC)) writeByteFromPort(device, fn, reg, static_cast<uint8_t>(value >> (8 * i)));
  }
}

bool PciConfigSpace::decodes(uint16_t port) const {
  static constexpr uint16_t kSerial[8] = {0x3F8, 0x2F8, 0x220, 0x228, 0x238, 0x2E8, 0x338, 0x3E8};
  static constexpr uint16_t kParallel[4] = {0x378, 0x278, 0x3BC, 0};
  static constexpr uint16_t kFloppy[2] = {0x3F0, 0x370};
  uint16_t ranges = read16(kLpcDevice, 0, kLpcIoDecodeRanges);
  uint16_t enables = read16(kLpcDevice, 0, kLpcIoDecodeEnables);
  auto within = [port](uint16_t base, uint16_t length) { return base != 0 && port >= base && port < base + length; };
  if ((enables & 0x0001) && within(kSerial[ranges & 7], 8)) return true;
  if ((enables & 0x0002) && within(kSerial[(ranges >> 4) & 7], 8)) return true;
  if ((enables & 0x0004) && within(kParallel[(ranges >> 8) & 3], 8)) return true;
  if ((enables & 0x0008) && within(kFloppy[(ranges >> 12) & 1], 8)) return true;
  if ((enables & 0x0100) && within(0x200, 8)) return true;
  if ((enables & 0x0200) && within(0x208, 8)) return true;
  if ((enables & 0x0400) && (port == 0x60 || port == 0x64)) return true;
  if ((enables & 0x0800) && (port == 0x62 || port == 0x66)) return true;
  if ((enables & 0x1000) && (port == 0x2E || port == 0x2F)) return true;
  if ((enables & 0x2000) && (port == 0x4E || port == 0x4F)) return true;
  for (uint16_t reg = kLpcGenericDecode1; reg <= kLpcGenericDecode1 + 12; reg += 4) {
    uint32_t range = read32(kLpcDevice, 0, reg);
    if (!(range & 1)) continue;
    // Bits 23:18 mask address bits 7:2; bits 1:0 are always ignored.
    uint32_t ignored = ((range >> 16) & 0xFC) | 3;
    if (((port ^ range) & 0xFFFF & ~ignored) == 0) return true;
  }
  return false;
}

}  // namespace board
