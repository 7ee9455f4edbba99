// The I/O port bus: routes each access to the device that claims the port and
// records every access in order. Unclaimed ports read all ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace board {

// A device model on the port bus. Offsets are relative to the first port the
// device claims; width is 1, 2 or 4 bytes.
class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual std::string name() const = 0;
  virtual uint32_t read(uint16_t offset, uint8_t width) = 0;
  virtual void write(uint16_t offset, uint8_t width, uint32_t value) = 0;
  // Back to the state after power-on.
  virtual void reset() = 0;
};

enum class IoDirection : uint8_t { kRead, kWrite };

struct IoAccess {
  uint16_t port;
  uint8_t width;
  IoDirection direction;
  uint32_t value;

  bool operator==(const IoAccess &) const = default;
};

class IoBus {
 public:
  // Claims ports first..last for a device the caller keeps alive.
  void attach(uint16_t first, uint16_t last, IoDevice *device);
  void detach(IoDevice *device);

  uint32_t read(uint16_t port, uint8_t width);
  void write(uint16_t port, uint8_t width, uint32_t value);

  const std::vector<IoAccess> &trace() const { return trace_; }
  void clearTrace() { trace_.clear(); }

  void resetDevices();

 private:
  struct Claim {
    uint16_t first;
    uint16_t last;
    IoDevice *device;
  };
  const Claim *find(uint16_t port) const;

  std::vector<Claim> claims_;
  std::vector<IoAccess> trace_;
};

inline uint32_t widthMask(uint8_t width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

}  // namespace board
