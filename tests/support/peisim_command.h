// Runs a peisim subcommand inside the test process, as a user would type it,
// and captures what it prints.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace test {

using AddCommand = void (*)(CLI::App &);

// Runs `peisim <name> <arguments...>`; failures propagate as the command's
// exceptions (CLI::ParseError for bad arguments).
std::string runPeisimCommand(AddCommand add, const std::string &name, const std::vector<std::string> &arguments);

// A path in the temporary directory that no other process uses.
std::string uniqueTempPath(const std::string &name);

}  // namespace test
