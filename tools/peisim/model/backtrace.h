// The frames a fault happened in, from the faulting instruction outwards
// through the PEIM and the core, walked along the frame pointers (modules
// and the host build keep them in every function), each with its image and
// symbol and, from the debug files, its source file and line.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "board/fault_trap.h"
#include "tools/peisim/model/code_location.h"
#include "tools/peisim/model/source_lines.h"

namespace peisim {

struct BacktraceFrame {
  uint64_t address = 0;  // the faulting instruction, then each return address
  CodeLocation location;
  std::optional<SourceLine> source;  // of the instruction, or of the call that returns here
  unsigned repeats = 1;              // the same frame so many times in a row: a recursion
};

std::vector<BacktraceFrame> walkBacktrace(const board::Registers &registers, CodeLocator &locator);

}  // namespace peisim
