#include "tools/peisim/render/fault_view.h"

#include "image/guid.h"
#include "image/hex_text.h"
#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/text_output.h"

namespace peisim {

std::string faultText(const FaultReport &fault) {
  std::ostringstream out;
  out << "Fault: " << fault.headline() << "\n  " << fault.description << "\n";
  if (!fault.signal.empty()) out << "  Signal: " << fault.signal << "\n";
  if (fault.instruction) out << "  Instruction: " << locationText(*fault.instruction) << "\n";
  if (fault.data)
    out << "  Address " << (fault.access == "write" ? "written" : "read") << ": " << locationText(*fault.data) << "\n";
  if (fault.running_hook) {
    out << "  Running: hook " << fault.running_hook->name << ", #" << fault.running_hook->position << " of hook list "
        << fault.running_hook->list << "\n";
  } else if (fault.running) {
    out << "  Running: " << peimLabel(fault.running->peim) << ", started in pass " << fault.running->pass << " ("
        << fault.running->kind << ") at entry " << image::hexText(fault.running->entry, 8) << "\n";
  } else {
    out << "  Running: the core (no PEIM's code was running)\n";
  }
  return out.str();
}

nlohmann::ordered_json faultJson(const FaultReport &fault) {
  nlohmann::ordered_json out{{"kind", fault.kind}, {"headline", fault.headline()}, {"description", fault.description}};
  if (fault.overflow) {
    out["stack_overflow"] = {
        {"stack", fault.overflow->stack}, {"bottom", fault.overflow->bottom}, {"bytes", fault.overflow->bytes}};
  }
  out["signal"] = fault.signal.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(fault.signal);
  out["instruction"] = fault.instruction ? locationJson(*fault.instruction) : nlohmann::ordered_json(nullptr);
  if (fault.data) {
    out["data"] = locationJson(*fault.data);
    out["access"] = fault.access;
  }
  if (fault.running) {
    nlohmann::ordered_json running{{"guid", image::formatGuid(fault.running->peim.guid)}};
    if (!fault.running->peim.name.empty()) running["name"] = fault.running->peim.name;
    running["pass"] = fault.running->pass;
    running["kind"] = fault.running->kind;
    running["entry"] = fault.running->entry;
    out["running"] = running;
  } else {
    out["running"] = nullptr;
  }
  if (fault.running_hook) {
    out["running_hook"] = {{"list", fault.running_hook->list},
                           {"position", fault.running_hook->position},
                           {"name", fault.running_hook->name},
                           {"routine", fault.running_hook->routine}};
  } else {
    out["running_hook"] = nullptr;
  }
  if (fault.returned_status) out["returned_status"] = *fault.returned_status;
  return out;
}

nlohmann::ordered_json locationJson(const CodeLocation &location) {
  nlohmann::ordered_json out{{"address", location.address}, {"region", location.region}};
  if (location.image) {
    const ImagePlace &place = *location.image;
    nlohmann::ordered_json image{{"guid", image::formatGuid(place.peim.guid)}};
    if (!place.peim.name.empty()) image["name"] = place.peim.name;
    image["base"] = place.base;
    image["offset"] = place.offset;
    image["section"] = place.section.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(place.section);
    image["code"] = place.code;
    if (!place.symbol.empty()) {
      image["symbol"] = place.symbol;
      image["symbol_offset"] = place.symbol_offset;
    }
    image["debug_file"] = place.debug_file;
    out["image"] = image;
  }
  if (!location.host_symbol.empty()) out["host_symbol"] = location.host_symbol;
  out["code"] = location.inCode();
  return out;
}

}  // namespace peisim
