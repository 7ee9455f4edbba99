#include "tools/peisim/dispatch_log.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "core/debug_events.h"
#include "image/guid.h"
#include "image/reader.h"
#include "pi_firmware_volume.h"

namespace peisim {

namespace {

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%08llX", static_cast<unsigned long long>(value));
  return text;
}

template <typename T>
std::optional<T> record(const board::DebugEvent &event) {
  if (event.data.size() < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, event.data.data(), sizeof(T));
  return value;
}

// The file's name and user-interface name, read from the memory the handle
// points at: flash, or permanent RAM for volumes copied or expanded there.
PeimName nameOf(uint64_t handle) {
  PeimName name;
  const board::PhysicalMemory &memory = board::Board::instance().memory();
  auto readable = [&](uint64_t size) {
    return memory.flash().contains(handle, size) || memory.permanentRam().contains(handle, size);
  };
  if (!readable(sizeof(EFI_FFS_FILE_HEADER))) return name;
  const auto *header = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(handle));
  name.guid = image::loadGuid(header);
  uint32_t size = EFI_SIZE24(header + offsetof(EFI_FFS_FILE_HEADER, Size));
  if (size <= sizeof(EFI_FFS_FILE_HEADER) || !readable(size)) return name;
  image::ByteView body(header + sizeof(EFI_FFS_FILE_HEADER), size - sizeof(EFI_FFS_FILE_HEADER));
  std::vector<image::SectionInfo> sections = image::readSections(body);
  if (const image::SectionInfo *ui = image::findSection(sections, EFI_SECTION_USER_INTERFACE)) name.name = ui->text;
  return name;
}

std::string label(const PeimName &peim) {
  std::string guid = image::formatGuid(peim.guid);
  return peim.name.empty() ? guid : peim.name + " (" + guid + ")";
}

std::string reasonText(uint32_t reason) {
  switch (reason) {
    case PEI_DEBUG_SKIP_DEPEX_FALSE: return "depex false";
    case PEI_DEBUG_SKIP_LOAD_FAILED: return "load failed";
    case PEI_DEBUG_SKIP_SECURITY: return "deferred by security";
    case PEI_DEBUG_SKIP_AUTHENTICATION: return "authentication state";
    default: return "unknown";
  }
}

std::string kindText(uint32_t kind) {
  switch (kind) {
    case PEI_DEBUG_START_SHADOW_PASS: return "shadow";
    case PEI_DEBUG_START_SHADOW_NOW: return "shadow-now";
    case PEI_DEBUG_START_POST_MEMORY_CALLBACK: return "callback";
    default: return "dispatch";
  }
}

}  // namespace

DispatchLog decodeDispatchLog(const std::vector<board::DebugEvent> &events, const std::vector<ModuleFile> &modules) {
  DispatchLog log;
  std::map<uint64_t, NotStarted> last_skip;
  std::set<uint64_t> started;
  std::vector<uint64_t> skip_order;
  for (const board::DebugEvent &event : events) {
    switch (event.event) {
      case PEI_DEBUG_EVENT_PASS_STARTED: {
        auto pass = record<PEI_DEBUG_PASS_STARTED>(event);
        bool resumed = pass && pass->Resumed != 0;
        if (!resumed || log.passes == 0) log.passes++;
        log.steps.push_back({DispatchStep::Kind::kPass, log.passes, resumed, 0});
        break;
      }
      case PEI_DEBUG_EVENT_PEIM_STARTED: {
        auto start = record<PEI_DEBUG_PEIM_STARTED>(event);
        if (!start) break;
        PeimStart entry{start->FileHandle,    nameOf(start->FileHandle), start->VolumeBase,   start->FvIndex,
                        log.passes,           start->EntryPoint,         start->ImageAddress, false,
                        kindText(start->Kind)};
        for (auto it = log.images.rbegin(); it != log.images.rend(); ++it) {
          if (it->file == start->FileHandle) {
            entry.in_place = it->in_place;
            break;
          }
        }
        started.insert(start->FileHandle);
        log.starts.push_back(entry);
        log.steps.push_back({DispatchStep::Kind::kStart, log.passes, false, log.starts.size() - 1});
        break;
      }
      case PEI_DEBUG_EVENT_PEIM_NOT_STARTED: {
        auto skip = record<PEI_DEBUG_PEIM_NOT_STARTED>(event);
        if (!skip) break;
        if (!last_skip.contains(skip->FileHandle)) skip_order.push_back(skip->FileHandle);
        last_skip[skip->FileHandle] = {skip->FileHandle, {}, skip->VolumeBase, reasonText(skip->Reason), skip->Status};
        break;
      }
      case PEI_DEBUG_EVENT_IMAGE_LOADED: {
        auto loaded = record<PEI_DEBUG_IMAGE_LOADED>(event);
        if (!loaded) break;
        LoadedImage image{loaded->FileHandle,
                          nameOf(loaded->FileHandle),
                          loaded->ImageAddress,
                          loaded->ImageSize,
                          loaded->EntryPoint,
                          loaded->CodeAddress,
                          (loaded->Flags & PEI_DEBUG_IMAGE_IN_PLACE) != 0,
                          (loaded->Flags & PEI_DEBUG_IMAGE_TE) != 0,
                          {},
                          {}};
        size_t path_length = std::min<size_t>(loaded->PathLength, event.data.size() - sizeof(*loaded));
        image.codeview_path.assign(reinterpret_cast<const char *>(event.data.data() + sizeof(*loaded)), path_length);
        for (const ModuleFile &module : modules) {
          if (image::sameGuid(module.file, image.peim.guid)) image.symbol_file = module.debug_path;
        }
        if (image.symbol_file.empty()) {
          image.symbol_file =
              image.codeview_path.empty() ? image::formatGuid(image.peim.guid) + ".efi" : image.codeview_path;
        }
        log.images.push_back(image);
        break;
      }
      case PEI_DEBUG_EVENT_MEMORY_SWITCH: {
        auto change = record<PEI_DEBUG_MEMORY_SWITCH>(event);
        if (!change) break;
        log.memory_switch =
            MemorySwitch{log.passes, change->NewStack, change->CoreEntry, change->CoreFile, change->LoadedCopy != 0};
        log.steps.push_back({DispatchStep::Kind::kSwitch, log.passes, false, 0});
        break;
      }
      case PEI_DEBUG_EVENT_DISPATCH_ENDED:
        log.ended = true;
        log.steps.push_back({DispatchStep::Kind::kEnd, log.passes, false, 0});
        break;
      default: break;
    }
  }
  for (uint64_t file : skip_order) {
    if (started.contains(file)) continue;
    NotStarted entry = last_skip[file];
    entry.peim = nameOf(file);
    log.never_started.push_back(entry);
  }
  return log;
}

nlohmann::ordered_json dispatchToJson(const DispatchLog &log) {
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
                     {"status", peim.status}});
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
                       {"gdb", "add-symbol-file " + image.symbol_file + " " + hex(image.code)}};
    if (!image.codeview_path.empty()) entry["codeview_path"] = image.codeview_path;
    images.push_back(entry);
  }
  out["images"] = images;
  return out;
}

std::string dispatchToText(const DispatchLog &log) {
  std::ostringstream out;
  out << "Dispatch (" << log.passes << " passes):\n";
  for (const DispatchStep &step : log.steps) {
    switch (step.kind) {
      case DispatchStep::Kind::kPass:
        out << (step.resumed ? "  pass " + std::to_string(step.pass) + " resumed on the new stack\n"
                             : "  pass " + std::to_string(step.pass) + "\n");
        break;
      case DispatchStep::Kind::kStart: {
        const PeimStart &start = log.starts[step.index];
        out << "    " << (start.kind == "dispatch" ? "start " : "restart (" + start.kind + ") ") << label(start.peim)
            << " in volume " << start.volume_index << " at " << hex(start.volume) << ", "
            << (start.in_place ? "in place at " : "loaded at ") << hex(start.image) << ", entry " << hex(start.entry)
            << "\n";
        break;
      }
      case DispatchStep::Kind::kSwitch: {
        const MemorySwitch &change = *log.memory_switch;
        out << "    switch to memory: new stack " << hex(change.new_stack) << ", core "
            << (change.loaded_copy ? "copy loaded from its file, entry " : "not loaded, running image's main at ")
            << hex(change.core_entry) << "\n";
        break;
      }
      case DispatchStep::Kind::kEnd: out << "  dispatch ended\n"; break;
    }
  }
  if (!log.never_started.empty()) {
    out << "PEIMs that never ran:\n";
    for (const NotStarted &peim : log.never_started) {
      out << "  " << label(peim.peim) << ": " << peim.reason;
      if (peim.reason == "load failed") out << " (" << hex(peim.status) << ")";
      out << "\n";
    }
  }
  if (!log.images.empty()) {
    out << "Symbols (gdb):\n";
    for (const LoadedImage &image : log.images) {
      out << "  add-symbol-file " << image.symbol_file << " " << hex(image.code) << "\n";
    }
  }
  return out.str();
}

}  // namespace peisim
