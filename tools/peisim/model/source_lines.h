// The source file and line of code addresses, from the debug information of
// the file that holds them, as the toolchain's addr2line reads it: the cross
// toolchain's for a module's PE debug file, the host's for this program. No
// line is known when the tool or the information is missing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace peisim {

struct SourceLine {
  std::string function;
  std::string file;  // as the compiler recorded it, build prefixes taken off
  unsigned line = 0;
};

enum class DebugFormat { kPe, kElf };

// Addresses as the file is linked: a module's ImageBase plus the RVA, this
// program's own addresses (it is linked without PIE).
std::map<uint64_t, SourceLine> sourceLines(const std::string &file, DebugFormat format,
                                           const std::vector<uint64_t> &addresses);

}  // namespace peisim
