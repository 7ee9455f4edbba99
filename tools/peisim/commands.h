// Each subcommand of peisim registers itself on the application; the
// callback it installs runs the command and sets the exit status.
#pragma once

#include <CLI/CLI.hpp>

namespace peisim {

// Set by a command's callback; main returns it.
extern int gExitStatus;

void addBootCommand(CLI::App &app);
void addFvCommand(CLI::App &app);
void addNvramCommand(CLI::App &app);
// compress and decompress.
void addCompressCommands(CLI::App &app);

}  // namespace peisim
