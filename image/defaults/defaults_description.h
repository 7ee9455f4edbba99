// The build's description of the built-in defaults table, as a TOML file
// (variables/builtin_defaults.toml shows every field).
#pragma once

#include <string>

#include "image/defaults/defaults_table.h"

namespace image {

// Throws ImageError naming `source` and the line and column of the fault.
DefaultsDescription parseDefaultsDescription(const std::string &text, const std::string &source);

}  // namespace image
