/*
 * Renders a whole boot summary as one JSON object or as a text report, and supplies the pieces
 * that other views reuse. Both forms draw on the same summary and on models derived from it here,
 * such as device output, the memory map and reported status codes. The PPI and notification
 * records are built once for both, so table and JSON agree. The text report opens with the outcome
 * and stops early when the core's record was not found, while the JSON goes on and marks problems
 * with error members. The log is part of the JSON but not of the text report.
 */
#include "tools/peisim/render/boot_view.h"

#include "tools/peisim/model/boot_timeline.h"
#include "tools/peisim/model/device_output.h"
#include "tools/peisim/model/memory_map.h"
#include "tools/peisim/render/boot_log.h"
#include "tools/peisim/render/data_store_view.h"
#include "tools/peisim/render/device_output_view.h"
#include "tools/peisim/render/dispatch_view.h"
#include "tools/peisim/render/fault_view.h"
#include "tools/peisim/render/hand_off_view.h"
#include "tools/peisim/render/hob_view.h"
#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/memory_map_view.h"
#include "tools/peisim/render/record_view.h"
#include "tools/peisim/render/text_output.h"
#include "tools/peisim/render/timeline_view.h"

namespace peisim {

std::vector<Record> ppiRecords(const BootSummary &summary) {
  std::vector<Record> records;
  for (const InstalledPpi &ppi : summary.ppis) {
    // The reference is good only until the next emplace_back, which may move the vector's
    // elements, so it must not outlive this iteration.
    Record &record = records.emplace_back();
    record.guid(ppi.guid);
    record.add("descriptor", ppi.descriptor, hexAddress(ppi.descriptor));
    record.add("interface", ppi.interface, hexAddress(ppi.interface));
  }
  return records;
}

std::vector<Record> notificationRecords(const BootSummary &summary) {
  std::vector<Record> records;
  for (const Notification &notification : summary.notifications) {
    Record &record = records.emplace_back();
    record.guid(notification.guid);
    const char *kind = notification.dispatch ? "dispatch" : "callback";
    // The word is both the value and the shown text, unlike an address, which is passed as a
    // number together with its hex form.
    record.add("kind", kind, kind);
  }
  return records;
}

nlohmann::ordered_json bootJson(const BootSummary &summary) {
  using nlohmann::ordered_json;
  ordered_json out;
  out["end"] = board::describe(summary.report.end);
  // Present only when a reset was recorded. The fault member below differs: it is always there and
  // is null when there was none, so readers must test the two in different ways.
  if (summary.report.reset) out["reset"] = board::describe(*summary.report.reset);
  out["fault"] = summary.fault ? faultJson(*summary.fault) : ordered_json(nullptr);
  ordered_json codes = ordered_json::array();
  for (uint8_t code : summary.report.post_codes) codes.push_back(code);
  out["post_codes"] = codes;
  out["serial_text"] = summary.report.serial_text;
  ordered_json checkpoints = ordered_json::array();
  for (uint32_t value : summary.report.checkpoints) checkpoints.push_back(board::CheckpointDisplay::toText(value));
  out["checkpoints"] = checkpoints;
  out["device_output"] = deviceOutputJson(deviceOutput(summary.report.events));
  out["status_codes"] = statusCodesJson(reportedStatusCodes(summary.report.events));
  out["core_found"] = summary.core_found;
  if (!summary.core_error.empty()) out["core_error"] = summary.core_error;
  out["memory_installed"] = summary.memory_installed;

  out["ppis"] = recordsJson(ppiRecords(summary));
  // Written only when there is a message, so the presence of the key is itself the sign of a
  // problem. The other error members of this object work alike.
  if (!summary.ppis_error.empty()) out["ppis_error"] = summary.ppis_error;
  out["notifications"] = recordsJson(notificationRecords(summary));
  if (!summary.notifications_error.empty()) out["notifications_error"] = summary.notifications_error;
  out["hobs"] = hobsJson(summary.hob_list);
  if (!summary.hob_list.error.empty()) out["hobs_error"] = summary.hob_list.error;
  out["phit"] = {{"memory_bottom", summary.phit.memory_bottom},    {"memory_top", summary.phit.memory_top},
                 {"free_memory_bottom", summary.phit.free_bottom}, {"free_memory_top", summary.phit.free_top},
                 {"end_of_hob_list", summary.phit.end_of_list},    {"boot_mode", summary.phit.boot_mode}};
  out["dispatch"] = dispatchJson(summary.dispatch);
  if (summary.data_store) out["data_store"] = dataStoreJson(*summary.data_store);
  if (!summary.read_errors.empty()) out["read_errors"] = summary.read_errors;
  out["temporary_ram"] = {{"hob_list_bytes", summary.temp_hob_bytes},
                          {"stack_bytes_used", summary.report.stack_used},
                          {"stack_size", summary.report.stack_size}};
  // Replaces the whole object set just above, so that figures which could not be established are
  // not offered next to the error. It therefore has to come after that assignment.
  if (!summary.temporary_ram_error.empty()) out["temporary_ram"] = {{"error", summary.temporary_ram_error}};
  if (summary.hand_off) out["hand_off"] = handOffJson(*summary.hand_off);
  out["memory_map"] = memoryMapJson(memoryMap(summary));
  out["timeline"] = timelineJson(bootTimeline(summary));
  // Built afresh from the summary by the log writer, the same lines that bootLogText prints.
  out["log"] = bootLogJson(bootLog(summary));
  return out;
}

std::string bootOutcomeText(const BootSummary &summary) {
  std::string out = "Boot ended: " + board::describe(summary.report.end);
  if (summary.report.reset) out += " (" + board::describe(*summary.report.reset) + ")";
  // A reset, a dead loop or a return usually follows the error that led to it.
  if (summary.report.end == board::BootEnd::kReset || summary.report.end == board::BootEnd::kDeadLoop ||
      summary.report.end == board::BootEnd::kReturned) {
    std::vector<ReportedStatusCode> codes = reportedStatusCodes(summary.report.events);
    // Walks from the newest code back and stops at the first error, so progress codes reported
    // after the failure do not hide it. With no error code in the boot, the sentence ends without
    // an "after" part.
    for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
      // The low byte of a PI status code type holds the class, where 2 is an error code; the
      // severity sits in the high bits. Masking lets 0x40000002 and 0x80000002 both match, while
      // progress codes, class 1, are passed over.
      if ((code->type & 0xFF) != 2) continue;
      out += ", after " + statusCodeLabel(code->type, code->value, true);
      break;
    }
  }
  out += "\n" + postCodesText(summary.report.post_codes);
  if (summary.fault) out += faultText(*summary.fault);
  return out;
}

std::string bootText(const BootSummary &summary) {
  std::string out = bootOutcomeText(summary);
  out += deviceOutputText(deviceOutput(summary.report.events));
  if (std::vector<ReportedStatusCode> codes = reportedStatusCodes(summary.report.events); !codes.empty()) {
    out += statusCodesText(codes);
  }
  out += serialTextBlock(summary.report.serial_text);
  // What follows, apart from the hardware's view above, depends on data read from the core. The
  // early return keeps the outcome, device output and serial text and adds one sentence, with a
  // general wording when no specific error was recorded.
  if (!summary.core_found) {
    return out + (summary.core_error.empty() ? "The core's record was not found" : summary.core_error) +
           ": no PPI or HOB information.\n";
  }
  out += "Permanent memory: " + std::string(summary.memory_installed ? "installed" : "not installed") + "\n";
  out += "\n" + dispatchText(summary.dispatch);
  if (summary.data_store) out += "\n" + dataStoreText(*summary.data_store);
  for (const std::string &error : summary.read_errors) out += "\nNot read: " + error + "\n";

  // The count comes from the summary and the rows from ppiRecords, which makes one record per PPI,
  // so the two match.
  out += "\nPPIs installed (" + std::to_string(summary.ppis.size()) + "):\n";
  out += recordsText({{"guid", "PPI"}, {"descriptor", "Descriptor"}, {"interface", "Interface"}}, ppiRecords(summary));
  if (!summary.ppis_error.empty()) out += "  " + summary.ppis_error + "\n";
  out += "\nNotifications registered (" + std::to_string(summary.notifications.size()) + "):\n";
  out += recordsText({{"kind", "Kind"}, {"guid", "PPI"}}, notificationRecords(summary));
  if (!summary.notifications_error.empty()) out += "  " + summary.notifications_error + "\n";

  // At a hand-off the list is shown decoded, as the DXE core got it.
  if (!summary.hand_off) out += "\n" + hobTableText(summary.hob_list);
  out += "\n" + memoryMapText(memoryMap(summary));
  out += "\n" + temporaryRamText(summary);
  // Goes last and stands in for the HOB table left out above; exactly one of the two forms appears
  // in a report.
  if (summary.hand_off) out += handOffText(*summary.hand_off);
  return out;
}

std::string temporaryRamText(const BootSummary &summary) {
  // An error takes the place of every figure, as in the JSON form.
  if (!summary.temporary_ram_error.empty()) return "Temporary RAM before memory: " + summary.temporary_ram_error + "\n";
  const std::optional<board::StackOverflow> &overflow = summary.report.stack_overflow;
  // An overflow counts here only if it hit the stack that SEC handed over, recognised by its base
  // address. One on another stack, such as the one used after the switch to memory, leaves the
  // usual "used" wording. For a match of 64 bytes the text reads "stack overflowed by 64 bytes".
  bool overflowed = overflow && overflow->bottom == reinterpret_cast<uintptr_t>(summary.report.hand_off.StackBase);
  return "Temporary RAM before memory: HOB list " + sizeText(summary.temp_hob_bytes) + ", stack " +
         (overflowed ? "overflowed by " + std::to_string(overflow->bytes) + " bytes"
                     : sizeText(summary.report.stack_used) + " of " + sizeText(summary.report.stack_size) + " used") +
         "\n";
}

}  // namespace peisim
