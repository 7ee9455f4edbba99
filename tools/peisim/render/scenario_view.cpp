#include "tools/peisim/render/scenario_view.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "image/hex_text.h"
#include "nvram.h"

namespace peisim {

namespace {

using nlohmann::ordered_json;

std::string hex(unsigned value, int width = 2) {
  std::ostringstream out;
  out << "0x" << std::uppercase << std::hex << std::setw(width) << std::setfill('0') << value;
  return out.str();
}

std::string ownerText(const std::optional<CMOS_OWNER> &owner) {
  return owner ? scenarios::ownerName(*owner) : "nobody";
}

std::string nvramModeText(std::optional<uint32_t> mode) {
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
  if (outcome.error_log_overflow) text += ", overflow " + image::hexBytes(*outcome.error_log_overflow);
  return text + "; " + std::to_string(outcome.pending_error_records) + " held in HOBs";
}

std::string eventsText(const scenarios::ScenarioBoot &boot) {
  std::string text;
  for (scenarios::Event event : boot.events) text += (text.empty() ? "" : ", ") + scenarios::eventName(event);
  if (boot.boot_mode) text += (text.empty() ? "" : ", ") + std::string("boot mode ") + *boot.boot_mode + " asked";
  if (boot.capsule) text += (text.empty() ? "" : ", ") + std::string("capsule ") + hex(*boot.capsule, 8) + " pending";
  return text.empty() ? "none" : text;
}

std::string processorText(const scenarios::ScenarioBoot &boot) {
  return boot.processor == board::Processor::kBootstrap ? "bootstrap" : "application";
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

std::string outcomeText(size_t number, const scenarios::BootOutcome &outcome) {
  const scenarios::ScenarioBoot &boot = *outcome.boot;
  std::ostringstream out;
  out << "\nBoot " << number << " \"" << boot.name << "\": " << board::describe(outcome.end) << "; "
      << (boot.power_cycle ? "power cycle" : "power kept") << ", " << processorText(boot)
      << " processor; events: " << eventsText(boot) << "\n";
  std::vector<scenarios::CmosChange> changes = byOwner(scenarios::cmosChanges(outcome.before, outcome.after));
  out << "  CMOS changed: " << changes.size() << "\n";
  for (const scenarios::CmosChange &change : changes) {
    out << "    " << std::left << std::setw(16) << ownerText(change.owner) << hex(change.reg) << "  "
        << hex(change.before) << " -> " << hex(change.after) << (change.field ? "  " : "")
        << (change.field ? change.field : "") << "\n";
  }
  out << "  RTC power-failure latch: " << (outcome.before.rtc_power_failed ? "set" : "clear") << " -> "
      << (outcome.after.rtc_power_failed ? "set" : "clear") << "\n";
  out << "  NVRAM: " << nvramModeText(outcome.nvram_mode) << "; flash is only read\n";
  out << "  Data store: "
      << (!outcome.defaults_mode   ? "not installed"
          : *outcome.defaults_mode ? "defaults mode"
                                   : "CMOS and DVAR trusted")
      << "; items written for the next phase:";
  if (outcome.written_items.empty()) out << " none";
  for (uint32_t key : outcome.written_items) out << " " << hex(key, 4);
  out << "\n  Error log: " << errorLogText(outcome) << "\n";
  if (outcome.capsule_signalled) out << "  Capsule update signalled\n";
  if (outcome.manager_status) out << "  CMOS manager status " << hex(*outcome.manager_status, 8) << "\n";
  for (const std::string &unmet : outcome.unmet) out << "  UNMET " << unmet << "\n";
  return out.str();
}

template <typename T>
ordered_json orNull(const std::optional<T> &value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json outcomeJson(const scenarios::BootOutcome &outcome) {
  const scenarios::ScenarioBoot &boot = *outcome.boot;
  ordered_json out;
  out["name"] = boot.name;
  out["end"] = board::describe(outcome.end);
  ordered_json events = ordered_json::array();
  for (scenarios::Event event : boot.events) events.push_back(scenarios::eventName(event));
  out["events"] = events;
  out["power_cycle"] = boot.power_cycle;
  out["processor"] = processorText(boot);
  out["boot_mode"] = orNull(boot.boot_mode);
  out["capsule"] = orNull(boot.capsule);
  ordered_json changed = ordered_json::object();
  for (const scenarios::CmosChange &change : byOwner(scenarios::cmosChanges(outcome.before, outcome.after))) {
    changed[ownerText(change.owner)].push_back({{"register", change.reg},
                                                {"before", change.before},
                                                {"after", change.after},
                                                {"field", change.field ? change.field : ""}});
  }
  out["cmos_changed"] = changed;
  out["cmos"] = outcome.after.cmos;
  out["latch"] = {{"before", outcome.before.rtc_power_failed}, {"after", outcome.after.rtc_power_failed}};
  out["nvram_mode"] = orNull(outcome.nvram_mode);
  out["defaults_mode"] = orNull(outcome.defaults_mode);
  out["written_items"] = outcome.written_items;
  ordered_json slots = ordered_json::array();
  for (const scenarios::ErrorLogSlot &slot : outcome.error_log) {
    slots.push_back({{"first", slot.first}, {"second", slot.second}, {"free", slot.free()}});
  }
  out["error_log"] = {
      {"slots", slots},
      {"overflow", outcome.error_log_overflow ? ordered_json(image::hexBytes(*outcome.error_log_overflow)) : nullptr},
      {"pending_in_hobs", outcome.pending_error_records}};
  out["capsule_signalled"] = outcome.capsule_signalled;
  out["manager_status"] = orNull(outcome.manager_status);
  out["unmet"] = outcome.unmet;
  return out;
}

}  // namespace

ordered_json scenarioJson(const scenarios::Scenario &scenario, const std::vector<scenarios::BootOutcome> &outcomes) {
  ordered_json out;
  out["scenario"] = scenario.name;
  for (const scenarios::BootOutcome &outcome : outcomes) out["boots"].push_back(outcomeJson(outcome));
  return out;
}

std::string scenarioText(const scenarios::Scenario &scenario, const std::string &input,
                         const std::vector<scenarios::BootOutcome> &outcomes) {
  std::string text =
      "Scenario \"" + scenario.name + "\" on " + input + ": " + std::to_string(outcomes.size()) + " boots\n";
  for (size_t index = 0; index < outcomes.size(); index++) text += outcomeText(index + 1, outcomes[index]);
  return text;
}

}  // namespace peisim
