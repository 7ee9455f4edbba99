#include "tools/peisim/render/dispatch_view.h"

#include "image/guid.h"
#include "image/hex_text.h"
#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/text_output.h"

namespace peisim {

nlohmann::ordered_json dispatchJson(const DispatchLog &log) {
  using nlohmann::ordered_json;
  auto peimJson = [](const PeimName &peim) {
    ordered_json out{{"guid", image::formatGuid(peim.guid)}};
    if (!peim.name.empty()) out["name"] = peim.name;
    return out;
  };
  ordered_json out;
  out["passes"] = log.passes;
  ordered_json steps = ordered_json::array();
  for (const DispatchStep &step : log.steps) {
    switch (step.kind) {
      case DispatchStep::Kind::kPass:
        steps.push_back({{"event", "pass"}, {"pass", step.pass}, {"resumed", step.resumed}});
        break;
      case DispatchStep::Kind::kStart: {
        const PeimStart &start = log.starts[step.index];
        ordered_json entry{
            {"event", "start"},           {"pass", start.pass},         {"file", peimJson(start.peim)},
            {"file_address", start.file}, {"volume", start.volume},     {"volume_index", start.volume_index},
            {"kind", start.kind},         {"in_place", start.in_place}, {"image", start.image},
            {"entry", start.entry}};
        entry["returned"] = start.returned_status ? nlohmann::ordered_json(*start.returned_status) : nullptr;
        steps.push_back(entry);
        break;
      }
      case DispatchStep::Kind::kSwitch: {
        const MemorySwitch &change = *log.memory_switch;
        steps.push_back({{"event", "switch to memory"},
                         {"pass", change.pass},
                         {"new_stack", change.new_stack},
                         {"core_entry", change.core_entry},
                         {"core_file", change.core_file},
                         {"loaded_copy", change.loaded_copy}});
        break;
      }
      case DispatchStep::Kind::kEnd: steps.push_back({{"event", "end"}, {"pass", step.pass}}); break;
    }
  }
  out["log"] = steps;
  ordered_json never = ordered_json::array();
  for (const NotStarted &peim : log.never_started) {
    never.push_back({{"file", peimJson(peim.peim)},
                     {"file_address", peim.file},
                     {"volume", peim.volume},
                     {"reason", peim.reason},
                     {"status", peim.status},
                     {"loader_status", peim.loader_status}});
  }
  out["never_started"] = never;
  ordered_json images = ordered_json::array();
  for (const LoadedImage &image : log.images) {
    ordered_json entry{{"file", peimJson(image.peim)},
                       {"address", image.address},
                       {"size", image.size},
                       {"entry", image.entry},
                       {"code", image.code},
                       {"in_place", image.in_place},
                       {"te", image.te},
                       {"symbol_file", image.symbol_file},
                       {"gdb", "add-symbol-file " + image.symbol_file + " " + hexAddress(image.code)}};
    if (!image.codeview_path.empty()) entry["codeview_path"] = image.codeview_path;
    images.push_back(entry);
  }
  out["images"] = images;
  return out;
}

std::string dispatchText(const DispatchLog &log) {
  std::string out = "Dispatch (" + std::to_string(log.passes) + " passes):\n";
  TextTable table(
      {{"Pass", TextTable::Align::kRight}, {"Event"}, {"PEIM"}, {"Volume"}, {"Image"}, {"Entry"}, {"Returned"}});
  for (const DispatchStep &step : log.steps) {
    std::string pass = std::to_string(step.pass);
    switch (step.kind) {
      case DispatchStep::Kind::kPass:
        table.addRow({pass, step.resumed ? "pass resumed on the new stack" : "pass"});
        break;
      case DispatchStep::Kind::kStart: {
        const PeimStart &start = log.starts[step.index];
        table.addRow({pass, start.kind == "dispatch" ? "start" : "restart (" + start.kind + ")", peimLabel(start.peim),
                      std::to_string(start.volume_index) + " at " + hexAddress(start.volume),
                      (start.in_place ? "in place at " : "loaded at ") + hexAddress(start.image),
                      hexAddress(start.entry), start.returned_status ? statusText(*start.returned_status) : "never"});
        break;
      }
      case DispatchStep::Kind::kSwitch: {
        const MemorySwitch &change = *log.memory_switch;
        table.addRow({pass, "switch to memory",
                      change.loaded_copy ? "core copy loaded from its file" : "core not loaded", "",
                      "new stack " + hexAddress(change.new_stack), hexAddress(change.core_entry)});
        break;
      }
      case DispatchStep::Kind::kEnd: table.addRow({pass, "dispatch ended"}); break;
    }
  }
  out += table.render(2);
  if (!log.never_started.empty()) {
    out += "PEIMs that never ran:\n";
    TextTable never({{"PEIM"}, {"Reason"}, {"Status"}, {"Loader status"}});
    for (const NotStarted &peim : log.never_started) {
      never.addRow({peimLabel(peim.peim), peim.reason, statusText(peim.status),
                    peim.reason == "load failed" ? statusText(peim.loader_status) : ""});
    }
    out += never.render(2);
  }
  if (!log.images.empty()) {
    out += "Symbols (gdb):\n";
    for (const LoadedImage &image : log.images) {
      out += "  add-symbol-file " + image.symbol_file + " " + hexAddress(image.code) + "\n";
    }
  }
  return out;
}

}  // namespace peisim
