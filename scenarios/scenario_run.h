// Plays a scenario on the board: before each boot its events, then the boot
// from SEC over the same CMOS chip and flash image, then a look at what the
// boot left: CMOS and the bridge's latch, the variable service's and the
// data store's decisions, the error log, and whether the boot met the
// scenario's expectations.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "board/board.h"
#include "scenarios/scenario.h"

namespace scenarios {

struct ErrorLogSlot {
  uint8_t first = 0;
  uint8_t second = 0;
  bool free() const { return first == 0; }
};

struct BootOutcome {
  const ScenarioBoot *boot = nullptr;
  board::BootEnd end = board::BootEnd::kReturned;
  std::vector<uint8_t> post_codes;
  board::PersistentState before;  // after the events, before the power-on
  board::PersistentState after;
  // Read from the firmware's HOBs and PPIs after the boot, when it got that far.
  std::optional<uint32_t> nvram_mode;      // NVRAM_LOCATION_HOB's Mode
  std::optional<bool> defaults_mode;       // the data store's item 0xD001
  std::optional<uint32_t> manager_status;  // the CMOS manager's status word
  std::vector<uint32_t> written_items;     // keys of the data store's live written items
  bool capsule_signalled = false;
  size_t pending_error_records = 0;  // held in HOBs for the next phase
  std::array<ErrorLogSlot, 3> error_log{};
  // The records a full log keeps in the data store's overflow item, when it
  // holds any.
  std::optional<std::vector<uint8_t>> error_log_overflow;
  // One line for each expectation of the scenario the boot did not meet.
  std::vector<std::string> unmet;
};

struct ScenarioImage {
  std::span<const uint8_t> flash;
  std::optional<uint32_t> boot_volume;
  board::BootLimits limits;
};

// The chip as it stands when called is the first boot's; the board keeps
// what the last boot left.
std::vector<BootOutcome> runScenario(const Scenario &scenario, board::Board &board, const ScenarioImage &image);

// The registers whose bytes differ between two states, each with the owner
// of its changed bits (nullopt: bits no owner holds).
struct CmosChange {
  uint16_t reg;
  uint8_t before;
  uint8_t after;
  std::optional<CMOS_OWNER> owner;
  const char *field;  // the map's name of the owner's field, or nullptr
};
std::vector<CmosChange> cmosChanges(const board::PersistentState &before, const board::PersistentState &after);

}  // namespace scenarios
