// peisim scenario: plays a scenario file's boots over one CMOS chip and one
// flash image and shows, boot by boot, what changed. The scenario and its
// runner are the scenarios library's; this file is options and rendering.
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

#include "board/board.h"
#include "nvram.h"
#include "scenarios/scenario_run.h"
#include "tools/peisim/commands/commands.h"
#include "tools/peisim/inputs/cmos_file.h"
#include "tools/peisim/inputs/flash_input.h"
#include "tools/peisim/render/json_envelope.h"

namespace peisim {

namespace {

struct ScenarioArguments {
  std::string scenario;
  std::string flash;
  std::string cmos;
  bool json = false;
};

std::string hex(unsigned value, int width = 2) {
  std::ostringstream out;
  out << "0x" << std::uppercase << std::hex << std::setw(width) << std::setfill('0') << value;
  return out.str();
}

std::string ownerText(const std::optional<CMOS_OWNER> &owner) {
  return owner ? scenarios::ownerName(*owner) : "nobody";
}

std::string nvramText(std::optional<uint32_t> mode) {
  if (!mode) return "not set up";
  std::string order = (*mode & NVRAM_LOCATION_STORE_IGNORED) != 0    ? "store not searched"
                      : (*mode & NVRAM_LOCATION_DEFAULTS_FIRST) != 0 ? "\"StdDefaults\" first"
                                                                     : "NVRAM first";
  return order + " (mode " + hex(*mode) + ")";
}

std::string errorLogText(const scenarios::BootOutcome &outcome) {
  std::string text;
  for (size_t slot = 0; slot < outcome.error_log.size(); slot++) {
    const scenarios::ErrorLogSlot &record = outcome.error_log[slot];
    text += (slot ? ", " : "") + std::string("slot ") + std::to_string(slot + 1) + " ";
    text += record.free() ? "free" : hex(record.first) + " " + hex(record.second);
  }
  return text + "; " + std::to_string(outcome.pending_error_records) + " held in HOBs";
}

std::string eventsText(const scenarios::ScenarioBoot &boot) {
  std::string text;
  for (scenarios::Event event : boot.events) text += (text.empty() ? "" : ", ") + scenarios::eventName(event);
  if (boot.boot_mode) text += (text.empty() ? "" : ", ") + std::string("boot mode ") + *boot.boot_mode + " asked";
  if (boot.capsule) text += (text.empty() ? "" : ", ") + std::string("capsule ") + hex(*boot.capsule, 8) + " pending";
  return text.empty() ? "none" : text;
}

// The changes in the map's order of owners, registers ascending in each.
std::vector<scenarios::CmosChange> byOwner(std::vector<scenarios::CmosChange> changes) {
  std::stable_sort(changes.begin(), changes.end(), [](const auto &a, const auto &b) {
    int ka = a.owner ? static_cast<int>(*a.owner) : 0x100;
    int kb = b.owner ? static_cast<int>(*b.owner) : 0x100;
    return ka < kb;
  });
  return changes;
}

void printText(const scenarios::Scenario &scenario, const std::string &image,
               const std::vector<scenarios::BootOutcome> &outcomes) {
  std::cout << "Scenario \"" << scenario.name << "\" on " << image << ": " << outcomes.size() << " boots\n";
  for (size_t index = 0; index < outcomes.size(); index++) {
    const scenarios::BootOutcome &outcome = outcomes[index];
    const scenarios::ScenarioBoot &boot = *outcome.boot;
    std::cout << "\nBoot " << index + 1 << " \"" << boot.name << "\": " << board::describe(outcome.end) << "; "
              << (boot.power_cycle ? "power cycle" : "power kept") << ", "
              << (boot.processor == board::Processor::kBootstrap ? "bootstrap" : "application")
              << " processor; events: " << eventsText(boot) << "\n";
    std::vector<scenarios::CmosChange> changes = byOwner(scenarios::cmosChanges(outcome.before, outcome.after));
    std::cout << "  CMOS changed: " << changes.size() << "\n";
    for (const scenarios::CmosChange &change : changes) {
      std::cout << "    " << std::left << std::setw(16) << ownerText(change.owner) << hex(change.reg) << "  "
                << hex(change.before) << " -> " << hex(change.after) << (change.field ? "  " : "")
                << (change.field ? change.field : "") << "\n";
    }
    std::cout << "  RTC power-failure latch: " << (outcome.before.rtc_power_failed ? "set" : "clear") << " -> "
              << (outcome.after.rtc_power_failed ? "set" : "clear") << "\n";
    std::cout << "  NVRAM: " << nvramText(outcome.nvram_mode) << "; flash is only read\n";
    std::cout << "  Data store: "
              << (!outcome.defaults_mode   ? "not installed"
                  : *outcome.defaults_mode ? "defaults mode"
                                           : "CMOS and DVAR trusted")
              << "; items written for the next phase:";
    if (outcome.written_items.empty()) std::cout << " none";
    for (uint32_t key : outcome.written_items) std::cout << " " << hex(key, 4);
    std::cout << "\n  Error log: " << errorLogText(outcome) << "\n";
    if (outcome.capsule_signalled) std::cout << "  Capsule update signalled\n";
    if (outcome.manager_status) std::cout << "  CMOS manager status " << hex(*outcome.manager_status, 8) << "\n";
    for (const std::string &unmet : outcome.unmet) std::cout << "  UNMET " << unmet << "\n";
  }
}

nlohmann::ordered_json outcomeToJson(const scenarios::BootOutcome &outcome) {
  const scenarios::ScenarioBoot &boot = *outcome.boot;
  nlohmann::ordered_json out;
  out["name"] = boot.name;
  out["end"] = board::describe(outcome.end);
  nlohmann::ordered_json events = nlohmann::ordered_json::array();
  for (scenarios::Event event : boot.events) events.push_back(scenarios::eventName(event));
  out["events"] = events;
  out["power_cycle"] = boot.power_cycle;
  out["processor"] = boot.processor == board::Processor::kBootstrap ? "bootstrap" : "application";
  out["boot_mode"] = boot.boot_mode ? nlohmann::ordered_json(*boot.boot_mode) : nullptr;
  out["capsule"] = boot.capsule ? nlohmann::ordered_json(*boot.capsule) : nullptr;
  nlohmann::ordered_json changed = nlohmann::ordered_json::object();
  for (const scenarios::CmosChange &change : byOwner(scenarios::cmosChanges(outcome.before, outcome.after))) {
    changed[ownerText(change.owner)].push_back({{"register", change.reg},
                                                {"before", change.before},
                                                {"after", change.after},
                                                {"field", change.field ? change.field : ""}});
  }
  out["cmos_changed"] = changed;
  out["cmos"] = outcome.after.cmos;
  out["latch"] = {{"before", outcome.before.rtc_power_failed}, {"after", outcome.after.rtc_power_failed}};
  out["nvram_mode"] = outcome.nvram_mode ? nlohmann::ordered_json(*outcome.nvram_mode) : nullptr;
  out["defaults_mode"] = outcome.defaults_mode ? nlohmann::ordered_json(*outcome.defaults_mode) : nullptr;
  out["written_items"] = outcome.written_items;
  nlohmann::ordered_json slots = nlohmann::ordered_json::array();
  for (const scenarios::ErrorLogSlot &slot : outcome.error_log) {
    slots.push_back({{"first", slot.first}, {"second", slot.second}, {"free", slot.free()}});
  }
  out["error_log"] = {{"slots", slots}, {"pending_in_hobs", outcome.pending_error_records}};
  out["capsule_signalled"] = outcome.capsule_signalled;
  out["manager_status"] = outcome.manager_status ? nlohmann::ordered_json(*outcome.manager_status) : nullptr;
  out["unmet"] = outcome.unmet;
  return out;
}

void runScenarioCommand(const ScenarioArguments &arguments) {
  scenarios::Scenario scenario = scenarios::readScenarioFile(arguments.scenario);
  board::Board &board = board::Board::instance();
  FlashInput image = loadFlashInput(arguments.flash, FlashUse::kBoot);
  startCmos(arguments.cmos, board);
  board.recoveryMedium().insert(image.recovery_volume);
  std::vector<scenarios::BootOutcome> outcomes =
      scenarios::runScenario(scenario, board, {.flash = image.flash, .boot_volume = image.boot_volume});
  board.recoveryMedium().remove();
  if (!arguments.cmos.empty()) saveCmosFile(arguments.cmos, board.cmos());

  if (arguments.json) {
    nlohmann::ordered_json out = jsonEnvelope("scenario", image.name);
    out["scenario"] = scenario.name;
    for (const scenarios::BootOutcome &outcome : outcomes) out["boots"].push_back(outcomeToJson(outcome));
    std::cout << out.dump(2) << "\n";
  } else {
    printText(scenario, image.name, outcomes);
  }
  std::cout.flush();
  size_t unmet = 0;
  for (const scenarios::BootOutcome &outcome : outcomes) {
    if (outcome.end == board::BootEnd::kFault) {
      throw CommandFailure(kExitFirmwareFault, "boot \"" + outcome.boot->name + "\" ended in a fault");
    }
    unmet += outcome.unmet.size();
  }
  if (unmet != 0) throw CommandFailure(1, std::to_string(unmet) + " expectations of the scenario not met");
}

}  // namespace

CLI::App *addScenarioCommand(CLI::App &app) {
  auto arguments = std::make_shared<ScenarioArguments>();
  CLI::App *command = app.add_subcommand(
      "scenario",
      "Play a scenario file: boots in a row over one CMOS chip and flash image, with battery and power events "
      "before each, and what each boot changed");
  command->add_option("SCENARIO", arguments->scenario, "Scenario file (TOML)")->required();
  addFlashArgument(*command, arguments->flash);
  command->add_option("--cmos", arguments->cmos,
                      "256-byte CMOS file: loaded before the first boot (a fresh chip when missing), saved after "
                      "the last");
  command->add_flag("--json", arguments->json, "Print one JSON object instead of text");
  command->callback([arguments] { runScenarioCommand(*arguments); });
  return command;
}

}  // namespace peisim
