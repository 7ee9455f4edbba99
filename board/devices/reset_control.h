// The PCH's reset control register (RST_CNT) at port 0xCF9: a byte-wide
// register the PCH decodes inside the PCI configuration ports. Setting the
// RST_CPU bit (a 0-to-1 change) resets the platform; SYS_RST chooses a hard
// reset over a soft one, FULL_RST a full power cycle.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace board {

enum class ResetKind : uint8_t {
  kSoft,        // INIT: the processor restarts, the platform keeps its state
  kHard,        // the platform's reset line
  kPowerCycle,  // power off and on again
};

std::string describe(ResetKind kind);

class ResetControl {
 public:
  static constexpr uint16_t kPort = 0xCF9;
  static constexpr uint8_t kSysRst = 0x02;
  static constexpr uint8_t kRstCpu = 0x04;
  static constexpr uint8_t kFullRst = 0x08;
  static constexpr uint8_t kWritable = kSysRst | kRstCpu | kFullRst;

  // Called when the firmware resets the platform.
  void onReset(std::function<void(ResetKind)> handler) { handler_ = std::move(handler); }

  uint8_t read() const { return value_; }
  void write(uint8_t value);
  void reset() { value_ = 0; }

 private:
  uint8_t value_ = 0;
  std::function<void(ResetKind)> handler_;
};

}  // namespace board
