/*
 * Turns the summary of a finished boot into a JSON object or into readable text. Both renderers
 * read the same BootSummary, leave it unchanged, and pass the dispatch log, device output, data
 * store and hand-off to helpers of their own. The JSON form writes its core-dependent fields even
 * when they are empty, while the text form stops early when the core's record was not found.
 * Optional parts appear in either form only when the summary holds them.
 */
#include "tools/peisim/boot_output.h"

#include <cstdio>
#include <sstream>

#include "pei_hob.h"
#include "tools/peisim/device_output.h"
#include "tools/peisim/guid_names.h"
#include "tools/peisim/hand_off_output.h"

namespace peisim {

namespace {

// The digit count is a minimum and leaves out the 0x: hex(10, 2) gives 0x0A, and a value above 32
// bits simply grows past eight digits. The longest 64-bit result needs 19 bytes with its
// terminator, so the buffer is large enough for the widths used here (2, 4 and 8).
std::string hex(uint64_t value, int digits = 8) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// The GUID's text comes first, so an unknown GUID still gets a usable label.
std::string guidLabel(const EFI_GUID &guid) {
  auto name = guidName(guid);
  return name ? formatGuid(guid) + " " + *name : formatGuid(guid);
}

}  // namespace

// Both output forms show this text. A type outside the list keeps its number, padded to four
// digits because the field has 16 bits: 0x1234 becomes "type 0x1234".
std::string hobTypeName(uint16_t type) {
  switch (type) {
    case EFI_HOB_TYPE_HANDOFF: return "PHIT";
    case EFI_HOB_TYPE_MEMORY_ALLOCATION: return "memory allocation";
    case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR: return "resource descriptor";
    case EFI_HOB_TYPE_GUID_EXTENSION: return "GUID extension";
    case EFI_HOB_TYPE_FV: return "firmware volume";
    case EFI_HOB_TYPE_CPU: return "CPU";
    case EFI_HOB_TYPE_MEMORY_POOL: return "memory pool";
    case EFI_HOB_TYPE_FV2: return "firmware volume 2";
    case EFI_HOB_TYPE_UNUSED: return "unused";
    case EFI_HOB_TYPE_END_OF_HOB_LIST: return "end of list";
    default: return "type " + hex(type, 4);
  }
}

// ordered_json keeps keys in insertion order, so the order of these statements is the layout of
// the output. The keys reset, data_store and hand_off are left out when there is nothing to show,
// never written as null; a reader must test for them.
nlohmann::ordered_json bootToJson(const BootSummary &summary) {
  using nlohmann::ordered_json;
  ordered_json out;
  out["end"] = board::describe(summary.report.end);
  if (summary.report.reset) out["reset"] = board::describe(*summary.report.reset);
  // Starting from an explicit array makes an empty list print as []; a default-constructed value
  // would print as null. The other lists below do the same.
  ordered_json codes = ordered_json::array();
  // Codes go out as plain numbers, so 0x10 appears as 16 here and as 0x10 in the text form.
  for (uint8_t code : summary.report.post_codes) codes.push_back(code);
  out["post_codes"] = codes;
  out["serial_text"] = summary.report.serial_text;
  ordered_json checkpoints = ordered_json::array();
  for (uint32_t value : summary.report.checkpoints) checkpoints.push_back(board::CheckpointDisplay::toText(value));
  out["checkpoints"] = checkpoints;
  out["device_output"] = deviceOutputJson(deviceOutput(summary.report.events));
  // When this is false, the PPI, notification, HOB and PHIT entries are still written, but empty
  // or zero. A reader has to check it before taking them as findings.
  out["core_found"] = summary.core_found;
  out["memory_installed"] = summary.memory_installed;

  ordered_json ppis = ordered_json::array();
  for (const InstalledPpi &ppi : summary.ppis) {
    ordered_json entry{{"guid", formatGuid(ppi.guid)}};
    if (auto name = guidName(ppi.guid)) entry["name"] = *name;
    entry["descriptor"] = ppi.descriptor;
    entry["interface"] = ppi.interface;
    ppis.push_back(entry);
  }
  out["ppis"] = ppis;

  ordered_json notifications = ordered_json::array();
  for (const Notification &notification : summary.notifications) {
    ordered_json entry{{"guid", formatGuid(notification.guid)}};
    if (auto name = guidName(notification.guid)) entry["name"] = *name;
    entry["kind"] = notification.dispatch ? "dispatch" : "callback";
    notifications.push_back(entry);
  }
  out["notifications"] = notifications;

  ordered_json hobs = ordered_json::array();
  for (const HobSummary &hob : summary.hobs) {
    // Each inner pair starts with a string, so the JSON library builds an object from these braces
    // and not an array.
    hobs.push_back(
        {{"type", hob.type}, {"name", hobTypeName(hob.type)}, {"length", hob.length}, {"address", hob.address}});
  }
  out["hobs"] = hobs;
  out["phit"] = {{"memory_bottom", summary.phit.memory_bottom},    {"memory_top", summary.phit.memory_top},
                 {"free_memory_bottom", summary.phit.free_bottom}, {"free_memory_top", summary.phit.free_top},
                 {"end_of_hob_list", summary.phit.end_of_list},    {"boot_mode", summary.phit.boot_mode}};
  out["dispatch"] = dispatchToJson(summary.dispatch);
  if (summary.data_store) out["data_store"] = dataStoreToJson(*summary.data_store);
  // The HOB bytes come from inspecting RAM and stay 0 when the core's record was not found; the
  // stack figures are copied from the board's report either way.
  out["temporary_ram"] = {{"hob_list_bytes", summary.temp_hob_bytes},
                          {"stack_bytes_used", summary.report.stack_used},
                          {"stack_size", summary.report.stack_size}};
  if (summary.hand_off) out["hand_off"] = handOffToJson(*summary.hand_off);
  return out;
}

// Everything up to the serial text comes from the board's report and is printed for any boot. What
// follows depends on the core's record, hence the early return between the two.
std::string bootToText(const BootSummary &summary) {
  std::ostringstream out;
  out << "Boot ended: " << board::describe(summary.report.end);
  if (summary.report.reset) out << " (" << board::describe(*summary.report.reset) << ")";
  out << "\n";
  out << "POST codes:";
  for (uint8_t code : summary.report.post_codes) out << " " << hex(code, 2);
  out << "\n";
  out << deviceOutputText(deviceOutput(summary.report.events));
  out << "Serial text (" << summary.report.serial_text.size() << " bytes):\n" << summary.report.serial_text;
  // Keeps the next section on a line of its own: "abc" gets a newline, "abc\n" does not. The empty
  // test must come first, because back() on an empty string is undefined.
  if (!summary.report.serial_text.empty() && summary.report.serial_text.back() != '\n') out << "\n";
  if (!summary.core_found) {
    out << "The core's record was not found: no PPI or HOB information.\n";
    return out.str();
  }
  out << "Permanent memory: " << (summary.memory_installed ? "installed" : "not installed") << "\n";
  out << "\n" << dispatchToText(summary.dispatch);
  if (summary.data_store) out << "\n" << dataStoreToText(*summary.data_store);
  out << "\nPPIs installed (" << summary.ppis.size() << "):\n";
  for (const InstalledPpi &ppi : summary.ppis) out << "  " << guidLabel(ppi.guid) << "\n";
  out << "\nNotifications registered (" << summary.notifications.size() << "):\n";
  for (const Notification &notification : summary.notifications) {
    // Both words have eight letters, so the GUIDs line up without padding.
    out << "  " << (notification.dispatch ? "dispatch " : "callback ") << guidLabel(notification.guid) << "\n";
  }
  // At a hand-off the list is shown decoded, as the DXE core got it.
  if (!summary.hand_off) {
    out << "\nHOB list (" << summary.hobs.size() << " HOBs):\n";
    for (const HobSummary &hob : summary.hobs) {
      out << "  " << hex(hob.address) << "  " << hobTypeName(hob.type) << ", " << hob.length << " bytes\n";
    }
    out << "  PHIT: memory " << hex(summary.phit.memory_bottom) << "-" << hex(summary.phit.memory_top) << ", free "
        << hex(summary.phit.free_bottom) << "-" << hex(summary.phit.free_top) << ", end of list "
        << hex(summary.phit.end_of_list) << ", boot mode " << hex(summary.phit.boot_mode, 2) << "\n";
  }
  out << "\nTemporary RAM before memory: HOB list " << summary.temp_hob_bytes << " bytes, stack "
      << summary.report.stack_used << " of " << summary.report.stack_size << " bytes\n";
  // Takes the place of the HOB list left out above, so exactly one of the two is shown once the
  // core was found.
  if (summary.hand_off) out << handOffToText(*summary.hand_off);
  return out.str();
}

}  // namespace peisim
