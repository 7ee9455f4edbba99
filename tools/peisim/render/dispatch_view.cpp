/*
 * Renders a dispatch log as text tables and as JSON: the steps in order, the PEIMs that never ran,
 * the hooks, the core's failed steps and the loaded images. One builder for each part turns the
 * log into Records, and dispatchJson and dispatchText both draw on them. Cells meant for one form
 * only are added as text or as JSON alone, so the JSON carries more detail than the tables. The
 * text drops a part that has nothing to show, whereas the JSON has a member for each part even
 * then.
 */
#include "tools/peisim/render/dispatch_view.h"

#include "image/guid.h"
#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/record_view.h"
#include "tools/peisim/render/text_output.h"

namespace peisim {

namespace {

using nlohmann::ordered_json;

// A PEIM's file: its GUID and user-interface name in JSON, its label in text.
Field peimField(const PeimName &peim) {
  ordered_json json{{"guid", image::formatGuid(peim.guid)}};
  // A PEIM without a name has no "name" member, so a reader of the JSON must be ready for the GUID
  // alone.
  if (!peim.name.empty()) json["name"] = peim.name;
  return {"file", json, {peimLabel(peim)}};
}

// The log's steps in order. Their cells line up under one set of columns,
// so a step that is no start fills some with text of its own.
std::vector<Record> stepRecords(const DispatchLog &log) {
  std::vector<Record> records;
  for (const DispatchStep &step : log.steps) {
    Record &record = records.emplace_back();
    // This text also serves for the pass of a start or a switch, whose JSON number comes from the
    // start or the switch itself. The log must therefore hold the same pass in both places.
    std::string pass = std::to_string(step.pass);
    switch (step.kind) {
      case DispatchStep::Kind::kPass:
        record.add("event", "pass", step.resumed ? "pass resumed on the new stack" : "pass");
        record.add("pass", step.pass, pass).json("resumed", step.resumed);
        break;
      case DispatchStep::Kind::kStart: {
        // A start step holds only an index into the log's starts, which must be in range, as it is
        // not checked here.
        const PeimStart &start = log.starts[step.index];
        // Any kind other than "dispatch" counts as a restart and is named in brackets. The JSON's
        // event stays "start" in both cases and has the kind as a member of its own.
        record.add("event", "start", start.kind == "dispatch" ? "start" : "restart (" + start.kind + ")");
        record.add("pass", start.pass, pass).add(peimField(start.peim)).json("file_address", start.file);
        record.add("volume", start.volume, std::to_string(start.volume_index) + " at " + hexAddress(start.volume));
        record.json("volume_index", start.volume_index).json("kind", start.kind).json("in_place", start.in_place);
        record.add("image", start.image, (start.in_place ? "in place at " : "loaded at ") + hexAddress(start.image));
        record.add("entry", start.entry, hexAddress(start.entry));
        // No status means that the start did not return: null in JSON and "never" in the table. A
        // returned status of zero is still a value and is shown as one.
        record.add("returned", start.returned_status ? ordered_json(*start.returned_status) : ordered_json(nullptr),
                   start.returned_status ? statusText(*start.returned_status) : "never");
        break;
      }
      case DispatchStep::Kind::kSwitch: {
        // Dereferenced without a test, so a log with a switch step must also hold its memory
        // switch.
        const MemorySwitch &change = *log.memory_switch;
        record.add("event", "switch to memory", "switch to memory").add("pass", change.pass, pass);
        record.json("new_stack", change.new_stack).json("core_entry", change.core_entry);
        record.json("core_file", change.core_file).json("loaded_copy", change.loaded_copy);
        // The switch borrows the columns of a start for its own text. These cells are text only,
        // as the JSON already has the same facts under names of their own, such as "new_stack" and
        // "core_entry".
        record.text("file", change.loaded_copy ? "core copy loaded from its file" : "core not loaded");
        record.text("image", "new stack " + hexAddress(change.new_stack)).text("entry", hexAddress(change.core_entry));
        break;
      }
      case DispatchStep::Kind::kEnd: record.add("event", "end", "dispatch ended").add("pass", step.pass, pass); break;
    }
  }
  return records;
}

std::vector<Record> neverStartedRecords(const DispatchLog &log) {
  std::vector<Record> records;
  for (const NotStarted &peim : log.never_started) {
    Record &record = records.emplace_back();
    record.add(peimField(peim.peim)).json("file_address", peim.file).json("volume", peim.volume);
    // The text puts a refused entry's address behind the reason, while the JSON keeps the plain
    // reason and gives the address as "refused_entry". An address of 0 means there is none, and
    // then neither form mentions it.
    std::string reason = peim.reason;
    if (peim.refused_entry != 0) reason += " (" + hexAddress(peim.refused_entry) + ")";
    record.add("reason", peim.reason, reason).add("status", peim.status, statusText(peim.status));
    // A loader status of 0 leaves the table cell blank, but the JSON still gets the number.
    record.add("loader_status", peim.loader_status, peim.loader_status != 0 ? statusText(peim.loader_status) : "");
    if (peim.depex) {
      // An explicit array, so that an expression without operands gives [] and not null.
      ordered_json operands = ordered_json::array();
      for (const DepexOperand &operand : peim.depex->operands) {
        operands.push_back({{"opcode", operand.opcode}, {"guid", guidJson(operand.guid)}, {"state", operand.state}});
      }
      record.json("depex", {{"expression", peim.depex->expression}, {"operands", operands}, {"why", peim.depex->why}});
      record.text("why", peim.depex->why);
    } else {
      // Null marks a PEIM without a recorded expression. Its record then has no "why" cell for the
      // table either.
      record.json("depex", nullptr);
    }
    if (peim.refused_entry != 0) record.json("refused_entry", peim.refused_entry);
  }
  return records;
}

// Every hook run, or only those that failed.
std::vector<Record> hookRecords(const DispatchLog &log, bool failed_only) {
  std::vector<Record> records;
  for (const HookRun &hook : log.hooks) {
    // The JSON asks for all hooks and the table for the failed ones only, so "failed" below is
    // true in each row that the text shows.
    if (failed_only && !hook.failed()) continue;
    Record &record = records.emplace_back();
    record.add("list", hook.list, hook.list).add("position", hook.position, std::to_string(hook.position));
    record.add("name", hook.name, hook.name).json("routine", hook.routine);
    record.add("returned", hook.returned_status ? ordered_json(*hook.returned_status) : ordered_json(nullptr),
               hook.returned_status ? statusText(*hook.returned_status) : "never");
    record.json("failed", hook.failed());
    // The explanation is optional: when it is not set the JSON has null and the table a blank
    // cell. A hook that failed by design is still listed as failed, with the explanation next to
    // it.
    record.add("by_design", hook.by_design ? ordered_json(hook.by_design) : ordered_json(nullptr),
               hook.by_design ? std::string(hook.by_design) + " (by design)" : "");
  }
  return records;
}

std::vector<Record> coreStepRecords(const DispatchLog &log) {
  std::vector<Record> records;
  for (const CoreStepFailure &failure : log.core_step_failures) {
    Record &record = records.emplace_back();
    record.add("step", failure.step, failure.step).add("status", failure.status, statusText(failure.status));
  }
  return records;
}

std::vector<Record> imageRecords(const DispatchLog &log) {
  std::vector<Record> records;
  for (const LoadedImage &image : log.images) {
    Record &record = records.emplace_back();
    record.add(peimField(image.peim)).json("address", image.address).json("size", image.size);
    record.json("entry", image.entry).json("code", image.code).json("in_place", image.in_place).json("te", image.te);
    // A line for gdb, or why the image has none.
    if (std::optional<std::string> gdb = addSymbolFileLine(image)) {
      record.json("symbol_file", image.symbol_file).json("gdb", *gdb).text("line", *gdb);
    } else {
      record.json("symbol_file", nullptr).json("gdb", nullptr).json("symbol_problem", image.symbol_problem);
      record.text("line", peimLabel(image.peim) + ": " + image.symbol_problem);
    }
    if (!image.codeview_path.empty()) record.json("codeview_path", image.codeview_path);
  }
  return records;
}

}  // namespace

nlohmann::ordered_json dispatchJson(const DispatchLog &log) {
  ordered_json out;
  out["passes"] = log.passes;
  out["log"] = recordsJson(stepRecords(log));
  out["never_started"] = recordsJson(neverStartedRecords(log));
  out["images"] = recordsJson(imageRecords(log));
  out["hooks"] = recordsJson(hookRecords(log, false));
  out["core_steps_failed"] = recordsJson(coreStepRecords(log));
  return out;
}

std::string dispatchText(const DispatchLog &log) {
  std::string out = "Dispatch (" + std::to_string(log.passes) + " passes):\n";
  // The columns pick cells by name out of stepRecords, so a cell without a column here, such as
  // "resumed", shows up in the JSON only.
  out += recordsText({{"pass", "Pass", TextTable::Align::kRight},
                      {"event", "Event"},
                      {"file", "PEIM"},
                      {"volume", "Volume"},
                      {"image", "Image"},
                      {"entry", "Entry"},
                      {"returned", "Returned"}},
                     stepRecords(log));
  if (!log.never_started.empty()) {
    out += "PEIMs that never ran:\n";
    out += recordsText({{"file", "PEIM"},
                        {"reason", "Reason"},
                        {"status", "Status"},
                        {"loader_status", "Loader status"},
                        {"why", "Why"}},
                       neverStartedRecords(log));
  }
  // The rows are built before the heading is written, because hooks may have run without one
  // failing, and then the heading must not appear.
  std::vector<Record> failed = hookRecords(log, true);
  if (!failed.empty()) {
    out += "Hooks that returned an error (the list went on):\n";
    out += recordsText({{"list", "List"},
                        {"position", "#", TextTable::Align::kRight},
                        {"name", "Hook"},
                        {"returned", "Returned"},
                        {"by_design", "Meaning"}},
                       failed);
  }
  if (!log.core_step_failures.empty()) {
    out += "Steps of the core's start that failed (it went on without them):\n";
    out += recordsText({{"step", "Could not"}, {"status", "Status"}}, coreStepRecords(log));
  }
  // The single column has an empty title, since its cells are whole lines and not values that need
  // a label.
  if (!log.images.empty()) out += "Symbols (gdb):\n" + recordsText({{"line", ""}}, imageRecords(log));
  return out;
}

}  // namespace peisim
