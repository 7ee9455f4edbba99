/*
 * Renders a fault report as text and as JSON: what happened, where, what was running, the
 * registers and the backtrace. faultText and faultJson walk the same report side by side and leave
 * out or null the facts that it lacks, so a new fact has to be added to both. Both read the
 * registers through one table of names. In JSON, locationJson gives the instruction, the data
 * address and each backtrace frame the same shape.
 */
#include "tools/peisim/render/fault_view.h"

#include <cstdio>

#include "image/guid.h"
#include "image/hex_text.h"
#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/text_output.h"

namespace peisim {

namespace {

// Pairs a register's printed name with a pointer to its member, so that text and JSON can loop
// over the registers of any Registers object.
struct NamedRegister {
  const char *name;
  uint64_t board::Registers::*value;
};

// The order here is the order of the text's cells and of the JSON's members. A register missing
// from this table appears in neither.
constexpr NamedRegister kRegisters[] = {
    {"rax", &board::Registers::rax}, {"rbx", &board::Registers::rbx}, {"rcx", &board::Registers::rcx},
    {"rdx", &board::Registers::rdx}, {"rsi", &board::Registers::rsi}, {"rdi", &board::Registers::rdi},
    {"rbp", &board::Registers::rbp}, {"rsp", &board::Registers::rsp}, {"r8", &board::Registers::r8},
    {"r9", &board::Registers::r9},   {"r10", &board::Registers::r10}, {"r11", &board::Registers::r11},
    {"r12", &board::Registers::r12}, {"r13", &board::Registers::r13}, {"r14", &board::Registers::r14},
    {"r15", &board::Registers::r15}, {"rip", &board::Registers::rip}, {"rflags", &board::Registers::rflags},
};

std::string registersText(const board::Registers &registers) {
  std::string out = "  Registers:\n";
  for (size_t index = 0; index < std::size(kRegisters); index++) {
    char cell[40];
    std::snprintf(cell, sizeof(cell), "%6s %016llX", kRegisters[index].name,
                  static_cast<unsigned long long>(registers.*kRegisters[index].value));
    // Four cells make a row. The first has three spaces in front and the others two, and the
    // fourth ends the line: indexes 0 to 3 are row one, 4 to 7 row two.
    out += (index % 4 == 0 ? "   " : "  ") + std::string(cell) + (index % 4 == 3 ? "\n" : "");
  }
  // A last row that is not full has had no newline yet. With 18 registers, 18 % 4 is 2, so rip and
  // rflags stand alone in row five and the newline is added here.
  return out + (std::size(kRegisters) % 4 != 0 ? "\n" : "");
}

nlohmann::ordered_json registersJson(const board::Registers &registers) {
  nlohmann::ordered_json out;
  for (const NamedRegister &named : kRegisters) out[named.name] = registers.*named.value;
  return out;
}

// "(anonymous namespace)::CallEntryPoint(PEI_CORE_PRIVATE*, ...) const" as
// "(anonymous namespace)::CallEntryPoint".
std::string withoutParameters(const std::string &function) {
  // Scans backwards from the last closing bracket to the opening one that matches it, which is
  // where the parameter list starts. Searching from the front would stop at "(anonymous
  // namespace)". Whatever follows the list, such as " const", goes with it.
  size_t end = function.rfind(')');
  if (end == std::string::npos) return function;
  int depth = 0;
  // The index is tested before it is lowered, so position 0 is still looked at and the unsigned
  // value is not used after it wraps.
  for (size_t at = end + 1; at-- > 0;) {
    if (function[at] == ')') depth++;
    // The depth drops only on an opening bracket. For "f(void (*)(int))" it goes 1, 2, 1, 2, 1, 0
    // from the right, and the cut falls just after "f".
    if (function[at] == '(' && --depth == 0) return function.substr(0, at);
  }
  return function;
}

// "FaultPeim + 0x412 (.text, ReadUnmapped + 0x2) at peims/fault.c:23", and
// how often a recursion repeats it.
std::string frameText(const BacktraceFrame &frame) {
  std::string out;
  // Code in the "peisim" region is named by its source function, but only if there is one; all
  // else is described by locationText. Testing the source before its function keeps an empty
  // optional from being read.
  if (frame.location.region == "peisim" && frame.source && !frame.source->function.empty()) {
    // The core or the board: the routine, without its parameter list.
    out = image::hexText(frame.location.address, 8) + ": " + withoutParameters(frame.source->function);
  } else {
    out = locationText(frame.location);
  }
  if (frame.source) out += " at " + frame.source->file + ":" + std::to_string(frame.source->line);
  if (frame.repeats > 1) out += ", " + std::to_string(frame.repeats) + " frames of it in a row";
  return out;
}

}  // namespace

std::string faultText(const FaultReport &fault) {
  std::ostringstream out;
  out << "Fault: " << fault.headline() << "\n  " << fault.description << "\n";
  if (!fault.signal.empty()) out << "  Signal: " << fault.signal << "\n";
  if (fault.instruction) out << "  Instruction: " << locationText(*fault.instruction) << "\n";
  // The access matters only together with a data address, and any value other than "write" is
  // worded as a read.
  if (fault.data)
    out << "  Address " << (fault.access == "write" ? "written" : "read") << ": " << locationText(*fault.data) << "\n";
  // A running hook is named in preference to a running PEIM, so when both are set the text shows
  // the hook alone. The JSON gives both, each as null when not set.
  if (fault.running_hook) {
    out << "  Running: hook " << fault.running_hook->name << ", #" << fault.running_hook->position << " of hook list "
        << fault.running_hook->list << "\n";
  } else if (fault.running) {
    out << "  Running: " << peimLabel(fault.running->peim) << ", started in pass " << fault.running->pass << " ("
        << fault.running->kind << ") at entry " << image::hexText(fault.running->entry, 8) << "\n";
  } else {
    out << "  Running: the core (no PEIM's code was running)\n";
  }
  if (fault.registers) out << registersText(*fault.registers);
  if (!fault.backtrace.empty()) {
    out << "  Backtrace:\n";
    for (size_t index = 0; index < fault.backtrace.size(); index++) {
      out << "    #" << index << "  " << frameText(fault.backtrace[index]) << "\n";
    }
  }
  return out.str();
}

nlohmann::ordered_json faultJson(const FaultReport &fault) {
  nlohmann::ordered_json out{{"kind", fault.kind}, {"headline", fault.headline()}, {"description", fault.description}};
  if (fault.overflow) {
    out["stack_overflow"] = {
        {"stack", fault.overflow->stack}, {"bottom", fault.overflow->bottom}, {"bytes", fault.overflow->bytes}};
  }
  // An empty signal becomes null here, where the text simply leaves the line out.
  out["signal"] = fault.signal.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(fault.signal);
  out["instruction"] = fault.instruction ? locationJson(*fault.instruction) : nlohmann::ordered_json(nullptr);
  // The address and its access come as a pair, and both are missing when the fault has no data
  // address.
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
  if (fault.registers) out["registers"] = registersJson(*fault.registers);
  // Stays an empty array when there is no backtrace, so a reader can loop over it without a test.
  nlohmann::ordered_json frames = nlohmann::ordered_json::array();
  for (const BacktraceFrame &frame : fault.backtrace) {
    // The frame is the location's own object with members added to it, so the source and the
    // repeat count stand next to "address" and "region" and not one level below.
    nlohmann::ordered_json entry = locationJson(frame.location);
    if (frame.source) {
      entry["function"] = frame.source->function;
      entry["file"] = frame.source->file;
      entry["line"] = frame.source->line;
    }
    entry["repeats"] = frame.repeats;
    frames.push_back(entry);
  }
  out["backtrace"] = frames;
  return out;
}

// Only address, region and code are there for each location. The image part comes when the address
// lies in a known image, and the host symbol when there is one.
nlohmann::ordered_json locationJson(const CodeLocation &location) {
  nlohmann::ordered_json out{{"address", location.address}, {"region", location.region}};
  if (location.image) {
    const ImagePlace &place = *location.image;
    nlohmann::ordered_json image{{"guid", image::formatGuid(place.peim.guid)}};
    if (!place.peim.name.empty()) image["name"] = place.peim.name;
    image["base"] = place.base;
    image["offset"] = place.offset;
    // An unknown section is null, while an unknown symbol is left out together with its offset,
    // since an offset means nothing without the symbol it counts from.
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
  // Comes from the location as a whole and is there without an image too; the "code" inside the
  // image object is a separate value taken from the image's place.
  out["code"] = location.inCode();
  return out;
}

}  // namespace peisim
