/*
 * Keeps bus 0's configuration registers in one mapped byte window and serves the configuration
 * ports from it. A dword write at port offset 0 latches an address; later accesses at offsets 4 to
 * 7 resolve it through selected() and move bytes to or from the window. Port writes pass through
 * writeByteFromPort(), which applies the register rules, while write8() and write32() store raw.
 * decodes() reads the LPC bridge's registers from the same window on each call, so a direct store
 * there takes effect at the next query. reset() must run before use to fill the window.
 */
#include "board/devices/pci_config_space.h"

#include <cstring>

namespace board {

namespace {

constexpr uint32_t kFunctionSize = 0x1000;
// 32 devices of 8 functions at 4 KiB each make 0x100000 bytes, the whole window that reset()
// fills.
constexpr uint32_t kBusSize = 32 * 8 * kFunctionSize;

// Zeroing the 4 KiB first replaces the all-ones fill, and the vendor ID then makes present() true
// for this function.
void initHeader(uint8_t *space, uint16_t device_id, uint32_t class_code, uint8_t header_type) {
  std::memset(space, 0, kFunctionSize);
  uint16_t vendor = PciConfigSpace::kIntelVendorId;
  std::memcpy(space + PciConfigSpace::kVendorIdRegister, &vendor, 2);
  std::memcpy(space + PciConfigSpace::kDeviceIdRegister, &device_id, 2);
  // Class 0x060100 becomes 0x06010001. Copied on a little-endian host, this puts revision 0x01 at
  // 0x08 and the class bytes 00 01 06 at 0x09-0x0B.
  uint32_t class_revision = class_code << 8 | 0x01;
  std::memcpy(space + PciConfigSpace::kRevisionIdRegister, &class_revision, 4);
  space[PciConfigSpace::kHeaderTypeRegister] = header_type;
}

// Bytes of the type 0 header that software cannot change: the IDs, the
// revision and class code, the header type.
bool readOnly(uint16_t reg) {
  return reg < PciConfigSpace::kDeviceIdRegister + 2 ||
         (reg >= PciConfigSpace::kRevisionIdRegister && reg < PciConfigSpace::kRevisionIdRegister + 4) ||
         reg == PciConfigSpace::kHeaderTypeRegister;
}

}  // namespace

// The order matters: the all-ones fill marks each function absent, the two headers then carve out
// the bridges, and the RTC status goes in last because initHeader() zeroes the byte that holds it.
void PciConfigSpace::reset() {
  std::memset(window_, 0xFF, kBusSize);
  address_ = 0;
  reset_control_->reset();
  initHeader(function(0, 0), kHostBridgeDeviceId, kHostBridgeClass, 0x00);
  initHeader(function(kLpcDevice, 0), kLpcDeviceId, kIsaBridgeClass, kMultiFunction);
  setRtcPowerFailed(rtc_power_failed_);
}

// Updates the member and the register bit together. The member is the copy that survives reset()
// wiping the window.
void PciConfigSpace::setRtcPowerFailed(bool failed) {
  rtc_power_failed_ = failed;
  uint8_t &status = function(kLpcDevice, 0)[kLpcGenPmCon3];
  status = static_cast<uint8_t>(failed ? status | kRtcPowerFailure : status & ~kRtcPowerFailure);
}

uint8_t PciConfigSpace::read8(uint8_t device, uint8_t fn, uint16_t reg) const { return function(device, fn)[reg]; }

uint16_t PciConfigSpace::read16(uint8_t device, uint8_t fn, uint16_t reg) const {
  uint16_t value;
  // Copying bytes allows a register offset that is not aligned to the value's size.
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
    // Status bits are kept only where the written bit is 0. With 0x06 stored, writing 0x02 clears
    // bit 1 and leaves 0x04; the other bits take the written value.
    constexpr uint8_t kStatus = kPowerFailure | kRtcPowerFailure;
    *byte = static_cast<uint8_t>((value & ~kStatus) | (*byte & kStatus & ~value));
    // The member must be cleared too, or the next reset() would bring the status back.
    if ((value & kRtcPowerFailure) != 0) setRtcPowerFailed(false);
    return;
  }
  *byte = value;
}

std::optional<PciConfigSpace::Selected> PciConfigSpace::selected() const {
  // Address 0x8000F8A4 has the enable bit set and bus 0, and selects device 0x1F, function 0,
  // dword 0xA4.
  if (!(address_ & kConfigEnable) || kConfigBus.of(address_) != 0) return std::nullopt;
  return Selected{
      .device = static_cast<uint8_t>(kConfigDevice.of(address_)),
      .function = static_cast<uint8_t>(kConfigFunction.of(address_)),
      .dword = static_cast<uint16_t>(address_ & kConfigRegister),
  };
}

uint32_t PciConfigSpace::read(uint16_t offset, uint8_t width) {
  // This test has to come before the offset < 4 case, which would answer a byte read at 0xCF9 with
  // all ones.
  if (resetControlAccess(offset, width)) return reset_control_->read();
  if (offset < 4) return (offset == 0 && width == 4) ? address_ : 0xFFFFFFFF;
  std::optional<Selected> target = selected();
  if (!target) return 0xFFFFFFFF;
  uint32_t value = 0;
  for (uint8_t i = 0; i < width; i++) {
    uint16_t reg = target->reg(offset, i);
    // A two-byte read at offset 7 takes its low byte from the dword's last register; the high byte
    // falls outside and reads 0xFF.
    uint8_t byte = target->holds(reg) ? read8(target->device, target->function, reg) : 0xFF;
    value |= static_cast<uint32_t>(byte) << (8 * i);
  }
  return value;
}

void PciConfigSpace::write(uint16_t offset, uint8_t width, uint32_t value) {
  if (resetControlAccess(offset, width)) return reset_control_->write(static_cast<uint8_t>(value));
  if (offset < 4) {
    // Only a dword write at 0xCF8 loads the address.
    if (offset == 0 && width == 4) address_ = value & kConfigAddressBits;
    return;
  }
  std::optional<Selected> target = selected();
  if (!target) return;
  // Splitting the value into bytes lets the read-only and write-one-to-clear rules apply to each
  // register separately, even within one dword write.
  for (uint8_t i = 0; i < width; i++) {
    uint16_t reg = target->reg(offset, i);
    if (target->holds(reg)) {
      writeByteFromPort(target->device, target->function, reg, static_cast<uint8_t>(value >> (8 * i)));
    }
  }
}

bool PciConfigSpace::decodes(uint16_t port) const {
  static constexpr uint16_t kSerial[8] = {0x3F8, 0x2F8, 0x220, 0x228, 0x238, 0x2E8, 0x338, 0x3E8};
  static constexpr uint16_t kParallel[4] = {0x378, 0x278, 0x3BC, 0};
  static constexpr uint16_t kFloppy[2] = {0x3F0, 0x370};
  uint16_t ranges = read16(kLpcDevice, 0, kLpcIoDecodeRanges);
  uint16_t enables = read16(kLpcDevice, 0, kLpcIoDecodeEnables);
  auto on = [enables](uint16_t enable) { return (enables & enable) != 0; };
  // The zero base in the last parallel entry means no range, so that setting decodes nothing. The
  // field masks keep each index within its table.
  auto within = [port](uint16_t base, uint16_t length) { return base != 0 && port >= base && port < base + length; };
  auto either = [port](uint16_t first, uint16_t second) { return port == first || port == second; };
  if (on(kDecodeSerialA) && within(kSerial[kSerialARange.of(ranges)], 8)) return true;
  if (on(kDecodeSerialB) && within(kSerial[kSerialBRange.of(ranges)], 8)) return true;
  if (on(kDecodeParallel) && within(kParallel[kParallelRange.of(ranges)], 8)) return true;
  if (on(kDecodeFloppy) && within(kFloppy[kFloppyRange.of(ranges)], 8)) return true;
  if (on(kDecodeGamePort200) && within(0x200, 8)) return true;
  if (on(kDecodeGamePort208) && within(0x208, 8)) return true;
  if (on(kDecodeKeyboard) && either(0x60, 0x64)) return true;
  if (on(kDecodeMicrocontroller) && either(0x62, 0x66)) return true;
  if (on(kDecodeConfigPort2E) && either(0x2E, 0x2F)) return true;
  if (on(kDecodeConfigPort4E) && either(0x4E, 0x4F)) return true;
  for (unsigned i = 0; i < kLpcGenericDecodeCount; i++) {
    uint32_t range = read32(kLpcDevice, 0, static_cast<uint16_t>(kLpcGenericDecode1 + 4 * i));
    if (!(range & kGenericEnable)) continue;
    // Ports match when they differ from the base only in masked bits or bits 1:0. A range of
    // 0x000C0541 gives mask 0x0C, so ports 0x540 to 0x54F match.
    if (((port ^ range) & kGenericBase & ~kGenericAddressMask.of(range)) == 0) return true;
  }
  return false;
}

}  // namespace board
