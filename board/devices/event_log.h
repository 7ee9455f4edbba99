// The ordered stream of what the board's output devices showed and what the
// firmware reported, so a boot can be replayed in the order it happened.
#pragma once

#include <cstdint>
#include <vector>

namespace board {

enum class EventKind : uint8_t {
  kPostCode,         // byte written to port 0x80
  kSerialByte,       // byte the UART transmitted
  kCheckpoint,       // 32-bit identifier written to the checkpoint display
  kIndicator,        // command and indicator byte taken by the mailbox
  kStatusCodeBegin,  // the status code router was entered (from the firmware's trace)
  kStatusCodeEnd,    // ... and left
  kDebugEvent,       // the firmware told its debug agent something: value indexes the boot's debug events
};

struct BoardEvent {
  EventKind kind;
  uint32_t value;     // the byte, identifier or status code value
  uint32_t detail;    // status code type; mailbox command; otherwise 0
  uint32_t instance;  // status code instance; otherwise 0
  // When it happened by the board's clock: microseconds since the log was
  // cleared, a port access taking one, as an access of the LPC bus takes
  // about that long. Not part of what happened.
  uint64_t clock = 0;

  bool operator==(const BoardEvent &other) const {
    return kind == other.kind && value == other.value && detail == other.detail && instance == other.instance;
  }
};

class EventLog {
 public:
  void record(EventKind kind, uint32_t value, uint32_t detail = 0, uint32_t instance = 0) {
    events_.push_back({kind, value, detail, instance, clock_});
  }
  // A port access went by.
  void tick() { clock_++; }
  uint64_t clock() const { return clock_; }
  const std::vector<BoardEvent> &events() const { return events_; }
  void clear() {
    events_.clear();
    clock_ = 0;
  }

 private:
  std::vector<BoardEvent> events_;
  uint64_t clock_ = 0;
};

}  // namespace board
