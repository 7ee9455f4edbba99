// A scenario: boots in a row over one CMOS chip and one flash image, each
// with the events that happen to the board before it, and what a boot must
// leave in CMOS. Written as a TOML file:
//
//   name = "a dead battery, power kept"
//   [[boot]]
//   name = "battery out"
//   events = ["battery-removed", "power-kept"]
//   processor = "bootstrap"        # or "application"
//   boot-mode = "s3"               # asked for through CMOS
//   capsule = 1                    # a pending capsule update with this value
//   reset = "cold"                 # or "warm": the board's power stays on
//   chip = { 0x6F = 0x13 }         # bytes a later phase left in CMOS
//   [boot.expect]
//   data-store = { 0x6F = 0x5A }   # CMOS bytes by owner, the owner's bits only
//   latch = false                  # the bridge's RTC power-failure latch after the boot
//   defaults-mode = true
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/cpu_model.h"
#include "platform/cmos_map.h"

namespace scenarios {

enum class Event {
  kBatteryRemoved,   // the chip keeps its contents only while the board has power
  kBatteryRestored,  // a good battery again
  kClockPowerLost,   // the clock's well lost power though the battery is good now
  kPowerKept,        // the board's power stays on: no power cycle before this boot
};

struct CmosExpectation {
  CMOS_OWNER owner;
  uint16_t reg;
  uint8_t value;  // compared in the owner's bits of the register
};

struct BootExpectations {
  std::vector<CmosExpectation> cmos;
  std::optional<bool> latch;
  std::optional<bool> defaults_mode;
  std::optional<bool> capsule_signalled;
};

struct ScenarioBoot {
  std::string name;
  std::vector<Event> events;
  board::Processor processor = board::Processor::kBootstrap;
  std::optional<std::string> boot_mode;
  std::optional<uint32_t> capsule;
  // Bytes a program of the last boot's next phase left in the chip (an
  // operating system's tool, a setup screen), written before the events.
  std::vector<std::pair<uint16_t, uint8_t>> chip;
  bool power_cycle = true;
  BootExpectations expect;
};

struct Scenario {
  std::string name;
  std::vector<ScenarioBoot> boots;
};

// Throws image::ImageError naming the source, line and column of a fault.
Scenario parseScenario(std::string_view text, const std::string &source);
Scenario readScenarioFile(const std::string &path);

std::string eventName(Event event);
// The names a scenario file uses for owners, as in "data-store".
std::string ownerName(CMOS_OWNER owner);
std::optional<CMOS_OWNER> ownerNamed(std::string_view name);
// The boot modes a scenario may ask for, with the PI value of each; "normal"
// asks for none.
const std::map<std::string, uint8_t> &bootModeNames();

}  // namespace scenarios
