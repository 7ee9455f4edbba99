// The one JSON shape of every command: an object that says which command
// made it and in which version of the shape, then the command's members.
// The conventions (README "JSON output"): addresses, sizes and values are
// numbers; every GUID is an object {"guid": text, "name": the firmware's
// name when it has one}; lists are arrays in the order the firmware has
// them; what could not be read is a string under "error" or "errors".
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "efi_types.h"
#include "tools/peisim/model/field_values.h"

namespace peisim {

// Raised when a member changes its meaning or goes away; new members keep it.
inline constexpr int kJsonVersion = 1;

// {"format": "peisim", "version": kJsonVersion, "command": ..., "input": ...}:
// input is the file the command read, or "demo" for the built-in image.
nlohmann::ordered_json jsonEnvelope(const std::string &command, const std::string &input);

}  // namespace peisim
