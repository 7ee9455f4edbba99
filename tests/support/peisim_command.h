// Runs a peisim subcommand inside the test process, as a user would type it,
// and captures what it prints.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace test {

using AddCommand = CLI::App *(*)(CLI::App &);

// Runs `peisim <name> <arguments...>`; failures propagate as the command's
// exceptions (CLI::ParseError for bad arguments).
std::string runPeisimCommand(AddCommand add, const std::string &name, const std::vector<std::string> &arguments);
// The same, for a command that prints and then fails: what it printed, and
// the failure's message in *failure (empty when it did not fail).
std::string runPeisimCommand(AddCommand add, const std::string &name, const std::vector<std::string> &arguments,
                             std::string *failure);

// What the peisim program did when run as its own process.
struct ProgramRun {
  int status = -1;     // exit status, when it exited
  int signal = 0;      // the signal that ended it, or 0
  std::string output;  // standard output
};

// Runs `program arguments` (a shell command line), standard error dropped.
ProgramRun runProgram(const std::string &program, const std::string &arguments);

// Whether a program of that name lies in a directory of PATH.
bool programInstalled(const std::string &name);

// A path in the temporary directory that no other process uses.
std::string uniqueTempPath(const std::string &name);

}  // namespace test
