// Forwards a port device's accesses and records its writes in the event
// log, so a device that knows nothing of the log still shows in the stream.
#pragma once

#include "board/devices/event_log.h"
#include "board/io_bus.h"

namespace board {

class EventTap : public IoDevice {
 public:
  EventTap(IoDevice &inner, EventLog &events, EventKind kind) : inner_(inner), events_(events), kind_(kind) {}

  std::string name() const override { return inner_.name(); }
  uint32_t read(uint16_t offset, uint8_t width) override { return inner_.read(offset, width); }
  void write(uint16_t offset, uint8_t width, uint32_t value) override {
    events_.record(kind_, value);
    inner_.write(offset, width, value);
  }
  void reset() override { inner_.reset(); }

 private:
  IoDevice &inner_;
  EventLog &events_;
  EventKind kind_;
};

}  // namespace board
