// The dispatch log of a boot, decoded from the debug-agent events the core
// reported: passes, PEIM starts, the switch to memory, PEIMs that never ran
// and why, and for each image what gdb's add-symbol-file needs.
#pragma once

#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "core/debug_events.h"
#include "efi_types.h"
#include "image/bytes.h"
#include "image/manifest/module_file.h"
#include "tools/peisim/model/debug_files.h"
#include "tools/peisim/model/depex_explanation.h"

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
  // Filled once the code returned; a start that never returned was running
  // when the boot ended.
  std::optional<uint32_t> returned_status;
  size_t event = 0;      // index of its start in the boot's debug events
  size_t end_event = 0;  // ... and of its return
};

struct LoadedImage {
  size_t event = 0;  // index in the boot's debug events
  uint64_t file = 0;
  PeimName peim;
  uint64_t address = 0;
  uint64_t size = 0;
  uint64_t entry = 0;
  uint64_t code = 0;  // .text address
  bool in_place = false;
  bool te = false;
  std::string codeview_path;
  std::string symbol_file;     // what add-symbol-file should load; empty when no debug file matched
  std::string symbol_problem;  // then why: missing, or stale
};

struct MemorySwitch {
  uint32_t pass = 0;
  size_t event = 0;  // index in the boot's debug events
  uint64_t new_stack = 0;
  uint64_t core_entry = 0;
  uint64_t core_file = 0;
  bool loaded_copy = false;
};

struct NotStarted {
  uint64_t file = 0;
  PeimName peim;
  uint64_t volume = 0;
  // "depex false", "load failed", "entry point outside code" (the loader
  // refused an image whose entry point lies in no code section), "deferred
  // by security", "authentication state", "cannot run in place"
  std::string reason;
  uint32_t status = 0;
  uint32_t loader_status = 0;  // a failed load: why the core's loader refused it
  // A depex found false: what it waits for, once the boot's PPIs are known.
  std::optional<DepexExplanation> depex;
  uint64_t refused_entry = 0;  // the entry point of an image refused for it
};

// A hook of hook list A or B, from its start to its return.
struct HookRun {
  std::string list;       // "A" or "B"
  uint32_t position = 0;  // from 1, as the list numbers its hooks
  std::string name;
  uint64_t routine = 0;
  // Filled once it returned; a hook that never returned was running when
  // the boot ended.
  std::optional<uint32_t> returned_status;
  size_t event = 0;      // index of its start in the boot's debug events
  size_t end_event = 0;  // ... and of its return
  // What an error it returned means when a healthy boot returns it by
  // design (the capsule hook's "no update pending"), or nullptr.
  const char *by_design = nullptr;

  bool failed() const { return returned_status && (*returned_status & 0x80000000u) != 0; }
};

// A step of the core's own start that failed; the core went on without it.
struct CoreStepFailure {
  std::string step;  // what the core could not do, as a sentence fragment
  uint32_t status = 0;
  size_t event = 0;
};

// One line of the log, in the order things happened.
struct DispatchStep {
  enum class Kind { kPass, kStart, kSwitch, kEnd } kind;
  uint32_t pass = 0;
  bool resumed = false;
  size_t index = 0;  // into starts for kStart
  size_t event = 0;  // index in the boot's debug events
};

struct DispatchLog {
  std::vector<DispatchStep> steps;
  std::vector<PeimStart> starts;
  std::vector<LoadedImage> images;
  std::optional<MemorySwitch> memory_switch;
  std::vector<NotStarted> never_started;
  std::vector<HookRun> hooks;
  std::vector<CoreStepFailure> core_step_failures;
  uint32_t passes = 0;
  bool ended = false;

  // The innermost start that never returned, or nullptr.
  const PeimStart *running() const;
  // The hook that never returned, or nullptr.
  const HookRun *runningHook() const;
};

// A debug event's record, or nullopt when the event is too short for it.
template <typename T>
std::optional<T> debugRecord(const board::DebugEvent &event) {
  if (event.data.size() < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, event.data.data(), sizeof(T));
  return value;
}

// The flash of a machine other than the board (QEMU's), as an image file
// holds it, for file names; the bytes must outlive its users.
struct MachineFlash {
  image::ByteView bytes;
  uint64_t base = 0;  // where the first byte lies
};

// The name and user-interface name of the file a handle points at, read
// from the board's flash, or from `flash` when given; empty when the handle
// points elsewhere.
PeimName peimNameAt(uint64_t handle, const MachineFlash *flash = nullptr);
// "shadow" and the like for a PEI_DEBUG_START_* kind, "depex false" and the
// like for a PEI_DEBUG_SKIP_* reason.
std::string startKindText(uint32_t kind);
std::string notStartedReasonText(uint32_t reason);
// "entry point 0x... lies in no code section, in place" for an image the
// core's loader refused.
std::string refusedImageText(const PEI_DEBUG_IMAGE_REFUSED &refused);
// "A" or "B" for a PEI_HOOK_LIST_* number; what a PEI_DEBUG_STEP_* is.
std::string hookListText(uint32_t list);
std::string coreStepText(uint32_t step);

// Decodes the events. An image's debug file is found by its identity among
// debug_files when given, else by its file name among modules. File names
// are read from the flash the boot ran on.
DispatchLog decodeDispatchLog(const std::vector<board::DebugEvent> &events,
                              const std::vector<image::ModuleFile> &modules,
                              const DebugFileIndex *debug_files = nullptr, const MachineFlash *flash = nullptr);

std::string peimLabel(const PeimName &peim);

// gdb's line that loads the image's symbols where its code lies in the boot
// (for an ELF program, whose sections keep their RVAs as link addresses, all
// of them offset by where the image lies); none without a debug file.
std::optional<std::string> addSymbolFileLine(const LoadedImage &image);

}  // namespace peisim
