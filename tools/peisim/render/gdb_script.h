// A gdb script for a boot: every image's debug file loaded at the address
// the boot put its code at, and, for the entry calls --break asked for, a
// stop in the image itself. A boot repeats exactly, so the addresses hold
// when the same boot runs again under gdb.
#pragma once

#include <string>

#include "tools/peisim/model/dispatch_log.h"
#include "tools/peisim/model/entry_breaks.h"

namespace peisim {

std::string gdbScript(const DispatchLog &log, const EntryBreaks &breaks);

}  // namespace peisim
