// Layouts written by hand: the seeds of the dispatch fuzzer and the cases
// the tests hold the core and the reference to.
#pragma once

#include <string>
#include <vector>

#include "fuzz/reference/dispatch_layout.h"

namespace fuzz {

struct NamedLayout {
  std::string name;
  Layout layout;
};

// The demo image's dispatch played by scripted PEIMs (a priori PEIMs, a
// PEIM that waits for a later one, one that asks to be shadowed, the memory
// PEIM, one that waits for permanent memory after it, a volume announced
// during the pass with a PEIM that never runs); a PEIM before the memory
// PEIM waiting for permanent memory; and a few more orders the demo does
// not have.
std::vector<NamedLayout> seedLayouts();

}  // namespace fuzz
