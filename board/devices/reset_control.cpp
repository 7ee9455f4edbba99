#include "board/devices/reset_control.h"

namespace board {

std::string describe(ResetKind kind) {
  switch (kind) {
    case ResetKind::kSoft: return "soft reset";
    case ResetKind::kHard: return "hard reset";
    case ResetKind::kPowerCycle: return "power cycle";
  }
  return "unknown";
}

void ResetControl::write(uint8_t value) {
  bool starts = (value & kRstCpu) && !(value_ & kRstCpu);
  value_ = value & kWritable;
  if (!starts) return;
  ResetKind kind = (value & kFullRst)  ? ResetKind::kPowerCycle
                   : (value & kSysRst) ? ResetKind::kHard
                                       : ResetKind::kSoft;
  // The reset clears RST_CPU, so the next write that sets it resets again.
  value_ &= static_cast<uint8_t>(~kRstCpu);
  if (handler_) handler_(kind);
}

}  // namespace board
