/*
 * Keeps a list of port claims that never overlap and passes each access to the device whose range
 * holds the port, as an offset from that range's first port. Values are cut to the access width on
 * both paths before they are logged.
 */
#include "board/io_bus.h"

#include <algorithm>
#include <stdexcept>

namespace board {

void IoBus::attach(uint16_t first, uint16_t last, IoDevice *device) {
  for (const Claim &claim : claims_) {
    // Both ends are inclusive: 0x70..0x71 against 0x71..0x72 gives 0x70 <= 0x72 and 0x71 <= 0x71,
    // so sharing one port is enough to throw.
    if (first <= claim.last && claim.first <= last) {
      throw std::logic_error("board: " + device->name() + " overlaps the ports of " + claim.device->name());
    }
  }
  claims_.push_back({first, last, device});
}

void IoBus::detach(IoDevice *device) {
  std::erase_if(claims_, [device](const Claim &claim) { return claim.device == device; });
}

const IoBus::Claim *IoBus::find(uint16_t port) const {
  for (const Claim &claim : claims_) {
    if (port >= claim.first && port <= claim.last) return &claim;
  }
  return nullptr;
}

uint32_t IoBus::read(uint16_t port, uint8_t width) {
  const Claim *claim = find(port);
  uint32_t value = claim ? claim->device->read(static_cast<uint16_t>(port - claim->first), width) & widthMask(width)
                         : widthMask(width);
  trace_.push_back({port, width, IoDirection::kRead, value});
  return value;
}

void IoBus::write(uint16_t port, uint8_t width, uint32_t value) {
  value &= widthMask(width);
  // Logged before the device acts, so the entry stays even if the device throws; a read is logged
  // only once its value is known.
  trace_.push_back({port, width, IoDirection::kWrite, value});
  if (const Claim *claim = find(port)) claim->device->write(static_cast<uint16_t>(port - claim->first), width, value);
}

void IoBus::resetDevices() {
  for (const Claim &claim : claims_) claim.device->reset();
}

}  // namespace board
