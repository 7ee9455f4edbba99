/*
 * Drives a simulated board through a scenario's boots in order and turns what each leaves behind
 * into a BootOutcome. runScenario loads the flash once, then for each boot applies the events,
 * snapshots the state, boots, snapshots again, queries the firmware's services and checks the
 * expectations. The board carries the state from one boot to the next, so the order of boots and
 * of these steps matters. cmosChanges works apart from that loop: it compares two snapshots and
 * attributes the changed bits to owners through gCmosMap.
 */
#include "scenarios/scenario_run.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "data_store_items.h"
#include "error_log_items.h"
#include "nvram.h"
#include "platform/guid_hob.h"
#include "ppi/capsule_update_pending.h"
#include "ppi/cmos_manager.h"
#include "ppi/data_store.h"
#include "scenarios/board_requests.h"

namespace scenarios {

namespace {

// Taking unsigned makes a uint8_t argument print as a number, not a character. The width applies
// to the value alone and is a minimum: 5 gives 0x05, 0x1FF gives 0x1FF.
std::string hex(unsigned value) {
  std::ostringstream out;
  out << "0x" << std::uppercase << std::hex << std::setw(2) << std::setfill('0') << value;
  return out.str();
}

void applyEvents(const ScenarioBoot &boot, board::Board &board) {
  if (!boot.chip.empty()) {
    // The whole chip is read, patched and loaded back, so registers the scenario does not name
    // keep their bytes. Each reg must be below kSize, as the index is not checked.
    std::array<uint8_t, board::RtcCmos::kSize> bytes = board.cmos().contents();
    for (const auto &[reg, value] : boot.chip) bytes[reg] = value;
    board.cmos().loadContents(bytes);
  }
  for (Event event : boot.events) {
    switch (event) {
      case Event::kBatteryRemoved: board.cmos().removeBattery(); break;
      case Event::kBatteryRestored: board.cmos().restoreBattery(); break;
      case Event::kClockPowerLost: board.loseClockPower(); break;
      case Event::kPowerKept: break;  // the boot starts without a power cycle
    }
  }
  // Requests are written after the events, so they land on the chip as the events leave it.
  if (boot.boot_mode) requestBootMode(board.cmos(), bootModeNames().at(*boot.boot_mode));
  if (boot.capsule) setCapsulePending(board.cmos(), *boot.capsule);
}

// Returns null when the PPI is not installed. Nothing ties T to the GUID, so the caller must pair
// them correctly.
template <typename T>
T *locate(const EFI_PEI_SERVICES **services, EFI_GUID guid) {
  void *ppi = nullptr;
  if ((*services)->LocatePpi(services, &guid, 0, nullptr, &ppi) != EFI_SUCCESS) return nullptr;
  return static_cast<T *>(ppi);
}

// What the firmware's own records say, through its services and HOBs; the
// boot's RAM stays as it left it until the next power cycle.
void inspectFirmware(const EFI_PEI_SERVICES **services, BootOutcome &outcome) {
  void *cursor = nullptr;
  EFI_GUID location = NVRAM_LOCATION_HOB_GUID;
  if (auto *hob = static_cast<const NVRAM_LOCATION_HOB_DATA *>(FindFirstGuidHob(services, &location, &cursor))) {
    outcome.nvram_mode = hob->Mode;
  }
  // Without a store, defaults_mode stays empty, which checkExpectations reports as "unknown"; with
  // a store but no such item it is false.
  if (auto *store = locate<PEI_DATA_STORE_PPI>(services, EFI_GUID PEI_DATA_STORE_PPI_GUID)) {
    EFI_GUID ns = DEFAULTS_MODE_NAMESPACE_GUID;
    uint8_t entered = 0;
    UINTN size = 1;
    outcome.defaults_mode =
        store->GetData(services, DEFAULTS_MODE_KEY, &ns, &size, &entered) == EFI_SUCCESS && entered == 1;
    EFI_GUID platform = PLATFORM_DATA_NAMESPACE_GUID;
    std::vector<uint8_t> overflow(ERROR_LOG_OVERFLOW_SIZE);
    // GetData takes the buffer's capacity in size and gives back the item's length, to which the
    // vector is then cut.
    size = overflow.size();
    if (store->GetData(services, ERROR_LOG_OVERFLOW_KEY, &platform, &size, overflow.data()) == EFI_SUCCESS &&
        size != 0) {
      overflow.resize(size);
      outcome.error_log_overflow = std::move(overflow);
    }
  }
  if (auto *manager = locate<CMOS_MANAGER_PPI>(services, EFI_GUID CMOS_MANAGER_PPI_GUID)) {
    UINT32 status = manager->Status;  // a field of a packed record: copied out first
    outcome.manager_status = status;
  }
  // A signal without an interface: installed is all it says.
  EFI_GUID capsule = PEI_CAPSULE_UPDATE_PENDING_PPI_GUID;
  void *signal = nullptr;
  outcome.capsule_signalled = (*services)->LocatePpi(services, &capsule, 0, nullptr, &signal) == EFI_SUCCESS;
  EFI_GUID written = WRITTEN_ITEM_HOB_GUID;
  cursor = nullptr;
  for (void *data = FindFirstGuidHob(services, &written, &cursor); data != nullptr;
       data = FindNextGuidHob(services, &written, &cursor)) {
    auto *item = static_cast<const WRITTEN_ITEM_HOB *>(data);
    // Keys are appended in the order of the walk, without removing duplicates.
    if ((item->ItemFlags & ITEM_CURRENT) != 0) outcome.written_items.push_back(item->Key);
  }
  EFI_GUID pending = PEI_ERROR_LOG_HOB_GUID;
  cursor = nullptr;
  for (void *data = FindFirstGuidHob(services, &pending, &cursor); data != nullptr;
       data = FindNextGuidHob(services, &pending, &cursor)) {
    // FlushErrorLog copies records out of these HOBs without removing them, so the count can
    // include records already stored in a slot.
    outcome.pending_error_records++;
  }
}

// The error log's slots as the chip holds them, through the CMOS map.
std::array<ErrorLogSlot, 3> errorLogOf(const board::PersistentState &state) {
  std::array<ErrorLogSlot, 3> slots{};
  for (const CMOS_MAP_FIELD &field : gCmosMap) {
    if (field.Owner != CMOS_OWNER::ErrorLog) continue;
    // Slot keys run in pairs, first byte then second, from ERROR_LOG_SLOT1_KEY: offset 3 is the
    // second byte of slots[1]. Offsets above 5 would fall outside the array.
    uint32_t offset = field.Key - ERROR_LOG_SLOT1_KEY;
    ErrorLogSlot &slot = slots[offset / 2];
    (offset % 2 == 0 ? slot.first : slot.second) = state.cmos[field.First];
  }
  return slots;
}

void checkExpectations(const BootExpectations &expect, BootOutcome &outcome) {
  for (const CmosExpectation &cmos : expect.cmos) {
    // Only the bits this owner holds are compared. With bits 0x0F, an expected 0x35 and an actual
    // 0xA5 both reduce to 0x05 and match.
    UINT8 bits = CmosHeldBits(cmos.reg, cmos.owner);
    uint8_t actual = outcome.after.cmos[cmos.reg];
    if ((actual & bits) != (cmos.value & bits)) {
      outcome.unmet.push_back(ownerName(cmos.owner) + " " + hex(cmos.reg) + ": expected " + hex(cmos.value & bits) +
                              ", holds " + hex(actual & bits));
    }
  }
  auto check = [&outcome](const char *what, std::optional<bool> expected, std::optional<bool> actual) {
    if (!expected) return;
    // An empty actual differs from either expected value, so a fact the boot never revealed counts
    // as unmet.
    if (actual != expected) {
      outcome.unmet.push_back(std::string(what) + ": expected " + (*expected ? "true" : "false") + ", was " +
                              (actual ? (*actual ? "true" : "false") : "unknown"));
    }
  };
  check("latch", expect.latch, outcome.after.rtc_power_failed);
  check("defaults-mode", expect.defaults_mode, outcome.defaults_mode);
  check("capsule-signalled", expect.capsule_signalled, outcome.capsule_signalled);
}

}  // namespace

std::vector<BootOutcome> runScenario(const Scenario &scenario, board::Board &board, const ScenarioImage &image) {
  board.loadFlash(image.flash);
  std::vector<BootOutcome> outcomes;
  for (const ScenarioBoot &boot : scenario.boots) {
    BootOutcome outcome;
    // Points into the caller's scenario, which must outlive the returned outcomes.
    outcome.boot = &boot;
    applyEvents(boot, board);
    outcome.before = board.persistentState();
    board::BootOptions options;
    options.boot_volume = image.boot_volume;
    options.power_cycle = boot.power_cycle;
    options.processor = boot.processor;
    options.limits = image.limits;
    board::BootReport report = board.boot(options);
    outcome.end = report.end;
    outcome.post_codes = report.post_codes;
    outcome.after = board.persistentState();
    // Zero means there are no services to ask, and the firmware fields keep their defaults.
    // Otherwise the value is used as a host address and the services are called directly, so this
    // must happen before the next boot replaces the RAM.
    if (report.services_pointer != 0) {
      inspectFirmware(reinterpret_cast<const EFI_PEI_SERVICES **>(uintptr_t{report.services_pointer}), outcome);
    }
    outcome.error_log = errorLogOf(outcome.after);
    checkExpectations(boot.expect, outcome);
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

std::vector<CmosChange> cmosChanges(const board::PersistentState &before, const board::PersistentState &after) {
  std::vector<CmosChange> changes;
  for (uint16_t reg = 0; reg < CMOS_REGISTER_COUNT; reg++) {
    uint8_t old_byte = before.cmos[reg];
    uint8_t new_byte = after.cmos[reg];
    // XOR leaves just the differing bits: 0x35 against 0x31 gives 0x04.
    uint8_t changed = old_byte ^ new_byte;
    if (changed == 0) continue;
    // One line for each owner of changed bits: 0x79's two items are one
    // owner's, 0x78 has the store's bit among the manager's.
    uint8_t told = 0;
    for (const CMOS_MAP_FIELD &field : gCmosMap) {
      if (field.First > reg || reg > field.Last || (field.Mask & changed) == 0) continue;
      // Marked before the duplicate check, so bits of a second field of a listed owner also count
      // as explained. The entry keeps the name of the first matching field.
      told |= field.Mask;
      bool listed = std::any_of(changes.begin(), changes.end(),
                                [&](const CmosChange &c) { return c.reg == reg && c.owner == field.Owner; });
      if (!listed) changes.push_back({reg, old_byte, new_byte, field.Owner, field.Name});
    }
    // Changed bits outside every matching field remain: changed 0x81 with told 0x80 leaves 0x01.
    if ((changed & ~told) == 0) continue;
    std::optional<CMOS_OWNER> owner;
    if (CmosIsManaged(reg)) owner = CMOS_OWNER::CmosManager;
    // The manager may already be listed through a named field; a second entry would only repeat
    // the same full bytes.
    bool listed = std::any_of(changes.begin(), changes.end(),
                              [&](const CmosChange &c) { return c.reg == reg && c.owner == owner; });
    if (!listed) changes.push_back({reg, old_byte, new_byte, owner, nullptr});
  }
  return changes;
}

}  // namespace scenarios
