/*
 * Turns the event stream of one boot into log lines, then renders them as indented text or as
 * JSON. A writer walks the board events once, in order. Most kinds give their line straight away,
 * serial bytes are gathered until a line is complete, and a debug event carries an index that
 * leads to the core's own record. The walk keeps state between events: the unfinished serial text,
 * the number of status codes still open, which sets a line's depth, and the count of dispatch
 * passes. The text form then appends the fault, temporary RAM, HOB and never-started blocks, which
 * other renderers mostly supply.
 */
#include "tools/peisim/render/boot_log.h"

#include <map>

#include "board/devices/checkpoint_display.h"
#include "core/debug_events.h"
#include "tools/peisim/model/device_output.h"
#include "tools/peisim/render/boot_view.h"
#include "tools/peisim/render/device_output_view.h"
#include "tools/peisim/render/fault_view.h"
#include "tools/peisim/render/hob_view.h"
#include "tools/peisim/render/text_output.h"

namespace peisim {

namespace {

using board::EventKind;

// Builds the lines of one boot.
class LogWriter {
 public:
  explicit LogWriter(const BootSummary &summary) : summary_(summary) {
    // Keys each image by the index of the debug event that announced its load, so that debugLine
    // can go from the event to the analysed image without a search.
    for (size_t i = 0; i < summary.dispatch.images.size(); i++) images_[summary.dispatch.images[i].event] = i;
  }

  std::vector<BootLogLine> write() {
    const board::BootReport &report = summary_.report;
    const EFI_SEC_PEI_HAND_OFF &hand_off = report.hand_off;
    uint64_t pei = reinterpret_cast<uintptr_t>(hand_off.PeiTemporaryRamBase);
    // Depth is 0 here because no status code is open yet. The end of the range is inclusive, hence
    // the minus one: a base of 0x1000 with 0x800 bytes ends at 0x17FF.
    add(0, "entry",
        "SEC hands off: boot firmware volume " +
            hexAddress(reinterpret_cast<uintptr_t>(hand_off.BootFirmwareVolumeBase)) + ", " +
            sizeText(hand_off.BootFirmwareVolumeSize) + " bytes; PEI temporary RAM " + hexAddress(pei) + "-" +
            hexAddress(pei + hand_off.PeiTemporaryRamSize - 1));
    for (size_t sequence = 0; sequence < report.events.size(); sequence++) {
      const board::BoardEvent &event = report.events[sequence];
      switch (event.kind) {
        case EventKind::kStatusCodeBegin:
          // Pending serial text must go out before the depth changes, or it would be shown as
          // output of a status code that had not begun when it was printed.
          flushSerial();
          add(sequence, "status-code",
              "Status code: " + statusCodeLabel(event.detail, event.value, true) +
                  (event.instance != 0 ? ", instance " + std::to_string(event.instance) : ""));
          // Raised after the line is added, so the status code keeps the outer depth and what it
          // causes is indented below it.
          open_++;
          break;
        case EventKind::kStatusCodeEnd:
          flushSerial();
          // An end without a begin leaves the count at 0. A negative count would swallow the next
          // begin, and the outputs of that status code would lose their indent.
          if (open_ > 0) open_--;
          break;
        case EventKind::kSerialByte:
          // The line takes the position of its first byte, not of the newline that completes it. A
          // POST code between two bytes does not flush the text, so its line is listed ahead of a
          // serial line with a lower sequence.
          if (serial_.empty()) serial_start_ = sequence;
          serial_.push_back(static_cast<char>(event.value));
          if (event.value == '\n') flushSerial();
          continue;
        case EventKind::kPostCode: add(sequence, "post-code", "POST code " + hexValue(event.value)); break;
        case EventKind::kCheckpoint:
          add(sequence, "checkpoint", "Checkpoint \"" + board::CheckpointDisplay::toText(event.value) + "\"");
          break;
        case EventKind::kIndicator:
          add(sequence, "indicator",
              "Indicator " + std::to_string(event.value) + " (command " + hexValue(event.detail) + ")");
          break;
        case EventKind::kDebugEvent:
          // Checked apart from the record itself: the event at which temporary RAM vanished gives
          // this line first and then its ordinary line, both with the same sequence.
          if (report.temporary_ram_gone == event.value) {
            add(sequence, "temporary-ram", "Temporary RAM taken away: the core runs from memory");
          }
          // The value is an index into debug_events. debugLine uses it unchecked, so the range
          // test has to stay in front of the call.
          if (event.value < report.debug_events.size()) debugLine(sequence, event.value);
          break;
      }
    }
    // Text that the firmware never finished with a newline would otherwise be missing from the
    // log.
    flushSerial();
    // One past the last event, so the closing line has a sequence that no event shares.
    add(report.events.size(), "end", "Boot ended: " + board::describe(report.end));
    // A member is not moved implicitly on return, so the move avoids copying the log. It also
    // leaves the writer spent: write() is good for one call per object.
    return std::move(lines_);
  }

 private:
  // Null when the summary carries no machine flash; the pointer goes to peimNameAt for turning
  // file handles into names.
  const MachineFlash *flash() const { return summary_.machine_flash ? &*summary_.machine_flash : nullptr; }

  void add(size_t sequence, std::string kind, std::string text) {
    // Nested status codes do not indent further: with two or three open the depth is still 1.
    lines_.push_back({sequence, open_ > 0 ? 1 : 0, std::move(kind), std::move(text)});
  }

  // Serial text goes out a line at a time, without its line end.
  void flushSerial() {
    // Tested before the line ends are stripped, so a blank line from the firmware still gets an
    // entry: "\r\n" becomes "Serial: " with nothing after it, while a buffer that never got a byte
    // gives no entry.
    if (serial_.empty()) return;
    while (!serial_.empty() && (serial_.back() == '\n' || serial_.back() == '\r')) serial_.pop_back();
    add(serial_start_, "serial", "Serial: " + serial_);
    serial_.clear();
  }

  // Adds the lines for one core record. Each typed case reads its data through debugRecord and
  // adds nothing when that yields no record; event types without a case are passed over as well.
  void debugLine(size_t sequence, size_t index) {
    const board::DebugEvent &event = summary_.report.debug_events[index];
    switch (event.event) {
      case PEI_DEBUG_EVENT_PPI_INSTALLED:
        if (auto ppi = debugRecord<PEI_DEBUG_PPI_INSTALLED>(event)) {
          add(sequence, ppi->Reinstalled ? "reinstall" : "ppi",
              std::string(ppi->Reinstalled ? "Reinstall PPI " : "Install PPI ") + guidLabel(ppi->Guid) +
                  ", interface " + hexAddress(ppi->Interface));
        }
        break;
      case PEI_DEBUG_EVENT_NOTIFY_REGISTERED:
      case PEI_DEBUG_EVENT_NOTIFY_CALLED:
        if (auto notify = debugRecord<PEI_DEBUG_NOTIFY>(event)) {
          std::string kind = (notify->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH) != 0 ? "dispatch" : "callback";
          bool called = event.event == PEI_DEBUG_EVENT_NOTIFY_CALLED;
          add(sequence, called ? "notify" : "notify-registered",
              (called ? "Notify (" + kind + ") on " : "Register " + kind + " notification on ") +
                  guidLabel(notify->Guid) + ", routine " + hexAddress(notify->Routine));
        }
        break;
      case PEI_DEBUG_EVENT_PASS_STARTED:
        if (auto pass = debugRecord<PEI_DEBUG_PASS_STARTED>(event)) {
          // A pass resumed after the switch to memory continues the earlier one and is not counted
          // again: start, start, resume reads 1, 2, 2. If the first pass seen is a resumed one it
          // still counts, so numbering starts at 1.
          if (!pass->Resumed || passes_ == 0) passes_++;
          add(sequence, "pass",
              "Dispatch pass " + std::to_string(passes_) + (pass->Resumed ? " resumed on the new stack" : ""));
        }
        break;
      case PEI_DEBUG_EVENT_IMAGE_LOADED: {
        auto image = images_.find(index);
        // Details such as size and entry come from the analysed image, not from the event, so a
        // load that the dispatch summary does not list gives no line.
        if (image == images_.end()) break;
        const LoadedImage &loaded = summary_.dispatch.images[image->second];
        add(sequence, "load",
            "Loading " + peimLabel(loaded.peim) + " at " + hexAddress(loaded.address) + ", " + sizeText(loaded.size) +
                ", EntryPoint=" + hexAddress(loaded.entry) + (loaded.in_place ? ", in place" : ", copied to memory") +
                (loaded.te ? ", TE" : ", PE32"));
        // When no debugger command can be formed, the reason takes its place, so every listed load
        // has a second line.
        add(sequence, "symbols", "  " + addSymbolFileLine(loaded).value_or(loaded.symbol_problem));
        break;
      }
      case PEI_DEBUG_EVENT_PEIM_STARTED:
        if (auto start = debugRecord<PEI_DEBUG_PEIM_STARTED>(event)) {
          std::string kind = startKindText(start->Kind);
          // The choice rests on the exact words startKindText returns. Any word other than
          // "dispatch" and "callback" is worded as a restart, so a change to those words there
          // must be made here too.
          std::string what = kind == "dispatch"   ? "Start "
                             : kind == "callback" ? "Post-memory callback of "
                                                  : "Restart from memory (" + kind + ") ";
          add(sequence, "start",
              what + peimLabel(peimNameAt(start->FileHandle, flash())) + ", entry " + hexAddress(start->EntryPoint));
        }
        break;
      case PEI_DEBUG_EVENT_PEIM_RETURNED:
        if (auto returned = debugRecord<PEI_DEBUG_PEIM_RETURNED>(event)) {
          add(sequence, "return",
              peimLabel(peimNameAt(returned->FileHandle, flash())) + " returned " + statusText(returned->Status));
        }
        break;
      case PEI_DEBUG_EVENT_IMAGE_REFUSED:
        if (auto refused = debugRecord<PEI_DEBUG_IMAGE_REFUSED>(event)) {
          add(sequence, "refuse",
              "Refused the image of " + peimLabel(peimNameAt(refused->FileHandle, flash())) + ": " +
                  refusedImageText(*refused));
        }
        break;
      case PEI_DEBUG_EVENT_PEIM_NOT_STARTED:
        if (auto skip = debugRecord<PEI_DEBUG_PEIM_NOT_STARTED>(event)) {
          add(sequence, "skip",
              "Not started: " + peimLabel(peimNameAt(skip->FileHandle, flash())) + ": " +
                  notStartedReasonText(skip->Reason) + " (" + statusText(skip->Status) + ")");
        }
        break;
      case PEI_DEBUG_EVENT_MEMORY_INSTALLED:
        if (auto memory = debugRecord<PEI_DEBUG_MEMORY_INSTALLED>(event)) {
          add(sequence, "memory",
              "Install PEI memory at " + hexAddress(memory->Base) + ", " + sizeText(memory->Length));
        }
        break;
      case PEI_DEBUG_EVENT_MEMORY_SWITCH:
        if (auto change = debugRecord<PEI_DEBUG_MEMORY_SWITCH>(event)) {
          add(sequence, "switch",
              "Switch to permanent memory: new stack " + hexAddress(change->NewStack) + ", core entry " +
                  hexAddress(change->CoreEntry) +
                  (change->LoadedCopy ? " in the copy of " + peimLabel(peimNameAt(change->CoreFile, flash()))
                                      : " of the running image"));
        }
        break;
      case PEI_DEBUG_EVENT_HOOK_RETURNED:
        // The hook's name, list and status are in the summary, matched by the index of the event
        // that ended its run. Hooks that succeeded are left out, so this event often adds no line.
        for (const HookRun &hook : summary_.dispatch.hooks) {
          if (hook.end_event != index || !hook.failed()) continue;
          add(sequence, "hook-failed",
              "Hook list " + hook.list + " #" + std::to_string(hook.position) + " " + hook.name + " returned " +
                  statusText(*hook.returned_status) +
                  (hook.by_design ? std::string(": ") + hook.by_design + ", by design" : std::string(", an error")) +
                  "; the list goes on");
        }
        break;
      case PEI_DEBUG_EVENT_CORE_STEP_FAILED:
        if (auto failed = debugRecord<PEI_DEBUG_CORE_STEP_FAILED>(event)) {
          add(sequence, "core-step-failed",
              "The core could not " + coreStepText(failed->Step) + ": " + statusText(failed->Status) +
                  "; it goes on without it");
        }
        break;
      case PEI_DEBUG_EVENT_DISPATCH_ENDED:
        // Resumed passes are not in this total, in line with the numbers shown on the pass lines.
        add(sequence, "dispatch-end", "Dispatch ended after " + std::to_string(passes_) + " passes");
        break;
      default: break;
    }
  }

  const BootSummary &summary_;
  std::map<size_t, size_t> images_;  // debug event index -> image
  std::vector<BootLogLine> lines_;
  std::string serial_;
  // Event position of the first byte in serial_; it has meaning only while serial_ is not empty.
  size_t serial_start_ = 0;
  int open_ = 0;  // status codes being handled
  uint32_t passes_ = 0;
};

}  // namespace

std::vector<BootLogLine> bootLog(const BootSummary &summary) { return LogWriter(summary).write(); }

std::string bootLogText(const BootSummary &summary) {
  std::string out;
  // Depth 0 gives two spaces and depth 1 gives four, which puts outputs under their status code.
  for (const BootLogLine &line : bootLog(summary)) out += std::string(2 + 2 * line.depth, ' ') + line.text + "\n";
  // The log's own lines start two spaces in, under a title like every block.
  out = "Boot log:\n" + out;
  if (summary.fault) out += "\n" + faultText(*summary.fault);
  out += "\n" + temporaryRamText(summary);
  // Without the core's record there is no HOB list to show, so the block is dropped rather than
  // printed empty.
  if (summary.core_found) out += "\n" + hobTableText(summary.hob_list);
  out += "\nPEIMs that never ran: " + std::string(summary.dispatch.never_started.empty() ? "none\n" : "\n");
  for (const NotStarted &peim : summary.dispatch.never_started) {
    out += "  " + peimLabel(peim.peim) + ": " + peim.reason + " (" + statusText(peim.status) + ")\n";
    if (peim.depex) out += "    " + peim.depex->why + "\n    depex: " + peim.depex->expression + "\n";
  }
  return out;
}

nlohmann::ordered_json bootLogJson(const std::vector<BootLogLine> &log) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const BootLogLine &line : log) {
    // A list of pairs that each begin with a string becomes a JSON object, and ordered_json keeps
    // the keys in this order.
    out.push_back({{"sequence", line.sequence}, {"depth", line.depth}, {"kind", line.kind}, {"text", line.text}});
  }
  return out;
}

}  // namespace peisim
