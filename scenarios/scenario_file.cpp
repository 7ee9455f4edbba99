/*
 * Reads a scenario's TOML text into boots and reports faults at their place in the source.
 * `parseScenario` takes the root fields and calls `readBoot` for each boot table, which calls
 * `readExpectations` when there is an `expect` table. The name tables serve both directions, text
 * to enum while parsing and enum to text for callers. The code counts on `reader.fail` not
 * returning, since rejected values would otherwise be used right after the check.
 */
#include <algorithm>

#include "image/bytes.h"
#include "image/toml_reader.h"
#include "pei_services.h"
#include "peims/sample_guids.h"
#include "scenarios/scenario.h"

namespace scenarios {

namespace {

struct OwnerName {
  CMOS_OWNER owner;
  const char *name;
};
// Searched in both directions with the first match winning, so names and owners must each be
// unique. An owner left out cannot be named in a scenario and prints as "unknown".
constexpr OwnerName kOwnerNames[] = {
    {CMOS_OWNER::Clock, "clock"},
    {CMOS_OWNER::CmosManager, "manager"},
    {CMOS_OWNER::ManagerTokens, "manager-tokens"},
    {CMOS_OWNER::DataStore, "data-store"},
    {CMOS_OWNER::ErrorLog, "error-log"},
    {CMOS_OWNER::CapsuleMarker, "capsule"},
    {CMOS_OWNER::ControllerByte, "controller-byte"},
    {CMOS_OWNER::BootModeRequest, "boot-mode"},
};

// The order must match `Event`: `readBoot` casts the chosen position to the enum, and `eventName`
// indexes by it. `readBoot` also lists the four entries one by one, so a new event needs a change
// there too.
constexpr std::string_view kEventNames[] = {"battery-removed", "battery-restored", "clock-power-lost", "power-kept"};

// "0x6F" or "111": a register of the chip.
uint16_t registerNamed(const image::TomlReader &reader, const toml::key &key) {
  std::string text(key.str());
  size_t used = 0;
  unsigned long value = 0;
  try {
    // Base 0 lets the prefix choose: "0x6F" and "111" both give 111, but a leading zero means
    // octal, so "010" gives 8.
    value = std::stoul(text, &used, 0);
  } catch (const std::exception &) {
    used = 0;
  }
  // The conversion must have used the whole text: "12z" stops after 2 of 3 characters and is
  // refused.
  if (used != text.size() || value >= CMOS_REGISTER_COUNT) {
    reader.fail(key.source(), "\"" + text + "\" is no CMOS register (0x00 to 0xFF)");
  }
  return static_cast<uint16_t>(value);
}

// Owner names are fields here too, so the keys are sorted out one by one: fixed names first, then
// owners, and anything else is refused. A check the table does not mention stays nullopt.
BootExpectations readExpectations(const image::TomlReader &reader, const toml::table &table) {
  BootExpectations expect;
  for (const auto &[key, node] : table) {
    std::string_view name = key.str();
    if (name == "latch") {
      expect.latch = reader.flag(node);
    } else if (name == "defaults-mode") {
      expect.defaults_mode = reader.flag(node);
    } else if (name == "capsule-signalled") {
      expect.capsule_signalled = reader.flag(node);
    } else if (std::optional<CMOS_OWNER> owner = ownerNamed(name)) {
      for (const auto &[reg_key, value] : reader.table(node)) {
        uint16_t reg = registerNamed(reader, reg_key);
        // A register of another owner is a mistake in the file, not a check.
        if (CmosHeldBits(reg, *owner) == 0) {
          reader.fail(reg_key.source(),
                      "register " + std::string(reg_key.str()) + " holds no bits of the " + std::string(name) + "'s");
        }
        expect.cmos.push_back({*owner, reg, static_cast<uint8_t>(reader.number(value, 0xFF))});
      }
    } else {
      reader.fail(key.source(), "unknown field \"" + std::string(name) +
                                    "\": expected an owner (clock, manager, data-store, error-log, ...), latch, "
                                    "defaults-mode or capsule-signalled");
    }
  }
  return expect;
}

ScenarioBoot readBoot(const image::TomlReader &reader, const toml::table &table, size_t index) {
  reader.onlyFields(table, {"name", "events", "processor", "boot-mode", "capsule", "reset", "chip", "expect"});
  ScenarioBoot boot;
  // A boot without a name is called by its place, counted from 1: index 0 gives "boot 1".
  boot.name = table.contains("name") ? reader.text(reader.field(table, "name")) : "boot " + std::to_string(index + 1);
  if (table.contains("events")) {
    for (const toml::node &event : reader.array(reader.field(table, "events"))) {
      boot.events.push_back(
          static_cast<Event>(reader.choice(event, {kEventNames[0], kEventNames[1], kEventNames[2], kEventNames[3]})));
    }
  }
  if (table.contains("processor")) {
    boot.processor = reader.choice(reader.field(table, "processor"), {"bootstrap", "application"}) == 0
                         ? board::Processor::kBootstrap
                         : board::Processor::kApplication;
  }
  if (table.contains("boot-mode")) {
    const toml::node &node = reader.field(table, "boot-mode");
    boot.boot_mode = reader.text(node);
    // Checking the name now means a stored boot mode can be looked up in `bootModeNames` later.
    if (!bootModeNames().contains(*boot.boot_mode)) {
      reader.fail(node.source(), "unknown boot mode \"" + *boot.boot_mode + "\"");
    }
  }
  if (table.contains("capsule")) boot.capsule = static_cast<uint32_t>(reader.number(table, "capsule", 0xFFFFFFFF, 0));
  // Without a `reset` field the events decide: power-kept means no power cycle, otherwise there is
  // one. An explicit `reset` then has the last word, so "warm" skips the cycle even without that
  // event, while "cold" together with power-kept is a contradiction and refused.
  bool power_kept = std::find(boot.events.begin(), boot.events.end(), Event::kPowerKept) != boot.events.end();
  boot.power_cycle = !power_kept;
  if (table.contains("reset")) {
    const toml::node &node = reader.field(table, "reset");
    bool cold = reader.choice(node, {"cold", "warm"}) == 0;
    if (cold && power_kept) reader.fail(node.source(), "a cold reset cannot keep the power on");
    boot.power_cycle = cold;
  }
  if (table.contains("chip")) {
    // Unlike in `expect`, a byte here may go to any register, whoever owns it.
    for (const auto &[reg_key, value] : reader.table(reader.field(table, "chip"))) {
      boot.chip.emplace_back(registerNamed(reader, reg_key), static_cast<uint8_t>(reader.number(value, 0xFF)));
    }
  }
  if (table.contains("expect")) boot.expect = readExpectations(reader, reader.table(reader.field(table, "expect")));
  return boot;
}

}  // namespace

std::string eventName(Event event) { return std::string(kEventNames[static_cast<size_t>(event)]); }

std::string ownerName(CMOS_OWNER owner) {
  for (const OwnerName &entry : kOwnerNames) {
    if (entry.owner == owner) return entry.name;
  }
  return "unknown";
}

std::optional<CMOS_OWNER> ownerNamed(std::string_view name) {
  for (const OwnerName &entry : kOwnerNames) {
    if (name == entry.name) return entry.owner;
  }
  return std::nullopt;
}

// The map is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::map<std::string, uint8_t> &bootModeNames() {
  static const std::map<std::string, uint8_t> kNames = {{"normal", 0},
                                                        {"s3", BOOT_ON_S3_RESUME},
                                                        {"s4", BOOT_ON_S4_RESUME},
                                                        {"recovery", BOOT_IN_RECOVERY_MODE},
                                                        {"flash-update", BOOT_ON_FLASH_UPDATE}};
  return kNames;
}

Scenario parseScenario(std::string_view text, const std::string &source) {
  image::TomlReader reader(source);
  toml::table root = reader.parse(std::string(text));
  reader.onlyFields(root, {"name", "boot"});
  Scenario scenario;
  scenario.name = root.contains("name") ? reader.text(reader.field(root, "name")) : source;
  std::vector<const toml::table *> boots = reader.tables(root, "boot");
  if (boots.empty()) reader.fail(root.source(), "a scenario needs at least one [[boot]]");
  for (size_t index = 0; index < boots.size(); index++)
    scenario.boots.push_back(readBoot(reader, *boots[index], index));
  return scenario;
}

Scenario readScenarioFile(const std::string &path) {
  image::Bytes bytes = image::readFile(path);
  // The view borrows `bytes`, which lives until the call returns; the parser works on its own copy
  // of the text. The path becomes the source named in errors and the scenario's name if the file
  // gives none.
  return parseScenario(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), path);
}

}  // namespace scenarios
