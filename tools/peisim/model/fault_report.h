// What went wrong when a boot did not end the way firmware may end: the
// processor raised a fault, a bound was reached, or the core's second entry
// returned. Says what happened, where it lies (image, offset, symbol) and
// which PEIM was running.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "tools/peisim/model/backtrace.h"
#include "tools/peisim/model/code_location.h"
#include "tools/peisim/model/dispatch_log.h"

namespace peisim {

struct FaultReport {
  // "jump into data", "jump to unmapped memory", "access to unmapped memory",
  // "write to read-only memory", "memory fault", "illegal instruction",
  // "divide by zero", "arithmetic fault", "breakpoint", "time limit",
  // "port access limit", "core entry returned", "stack overflow", "access to
  // temporary RAM after the switch".
  std::string kind;
  std::string description;                  // one sentence
  std::string signal;                       // "SIGSEGV" and the like; empty when none was raised
  std::optional<CodeLocation> instruction;  // where the processor was
  std::optional<CodeLocation> data;         // the address it accessed, when that is not the instruction's
  std::string access;                       // "read" or "write" with data
  std::optional<PeimStart> running;         // the PEIM whose code had not returned
  std::optional<HookRun> running_hook;      // the hook that had not returned
  std::optional<uint64_t> returned_status;  // what the returning entry gave back
  // A stack run past its bottom: which, and by how many bytes.
  std::optional<board::StackOverflow> overflow;
  // The processor's registers where it stopped, and the frames it was in.
  std::optional<board::Registers> registers;
  std::vector<BacktraceFrame> backtrace;

  // "stack overflow in FaultPeim by 4104 bytes", or the kind.
  std::string headline() const;
};

// nullopt when the boot ended normally (a dead loop, a return, or what later
// parts of the board count as normal).
std::optional<FaultReport> analyseFault(const board::BootReport &report, const DispatchLog &log);

}  // namespace peisim
