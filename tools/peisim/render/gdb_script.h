// A gdb script for a boot: every image's debug file loaded at the address
// the boot put its code at, and, for the entry calls --break asked for, a
// stop in the image itself. A boot repeats exactly, so the addresses hold
// when the same boot runs again under gdb.
#pragma once

#include <string>
#include <vector>

#include "tools/peisim/model/dispatch_log.h"
#include "tools/peisim/model/entry_breaks.h"

namespace peisim {

// Source folders, when given, are where gdb looks for the sources the
// debug information names relative to them (the sample modules' "./peims/").
std::string gdbScript(const DispatchLog &log, const EntryBreaks &breaks, const std::vector<std::string> &sources = {});

}  // namespace peisim
