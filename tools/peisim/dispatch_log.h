// The dispatch log of a boot, decoded from the debug-agent events the core
// reported: passes, PEIM starts, the switch to memory, PEIMs that never ran
// and why, and for each image what gdb's add-symbol-file needs.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "efi_types.h"
#include "tools/peisim/demo_image.h"

namespace peisim {

struct PeimName {
  EFI_GUID guid{};
  std::string name;  // user-interface name, or empty
};

struct PeimStart {
  uint64_t file = 0;
  PeimName peim;
  uint64_t volume = 0;
  uint32_t volume_index = 0;
  uint32_t pass = 0;  // counted from 1; passes resumed after the switch keep their number
  uint64_t entry = 0;
  uint64_t image = 0;
  bool in_place = false;
  std::string kind;  // "dispatch", "shadow", "shadow-now", "callback"
};

struct LoadedImage {
  uint64_t file = 0;
  PeimName peim;
  uint64_t address = 0;
  uint64_t size = 0;
  uint64_t entry = 0;
  uint64_t code = 0;  // .text address
  bool in_place = false;
  bool te = false;
  std::string codeview_path;
  std::string symbol_file;  // what add-symbol-file should load
};

struct MemorySwitch {
  uint32_t pass = 0;
  uint64_t new_stack = 0;
  uint64_t core_entry = 0;
  uint64_t core_file = 0;
  bool loaded_copy = false;
};

struct NotStarted {
  uint64_t file = 0;
  PeimName peim;
  uint64_t volume = 0;
  std::string reason;  // "depex false", "load failed", "deferred by security", "authentication"
  uint32_t status = 0;
};

// One line of the log, in the order things happened.
struct DispatchStep {
  enum class Kind { kPass, kStart, kSwitch, kEnd } kind;
  uint32_t pass = 0;
  bool resumed = false;
  size_t index = 0;  // into starts for kStart
};

struct DispatchLog {
  std::vector<DispatchStep> steps;
  std::vector<PeimStart> starts;
  std::vector<LoadedImage> images;
  std::optional<MemorySwitch> memory_switch;
  std::vector<NotStarted> never_started;
  uint32_t passes = 0;
  bool ended = false;
};

// Decodes the events; modules tell which debug file belongs to which file
// name. File names are read from the flash the boot ran on.
DispatchLog decodeDispatchLog(const std::vector<board::DebugEvent> &events, const std::vector<ModuleFile> &modules);

nlohmann::ordered_json dispatchToJson(const DispatchLog &log);
std::string dispatchToText(const DispatchLog &log);

}  // namespace peisim
