// Each subcommand of peisim registers itself on the application; the
// callback it installs runs the command. A command that fails throws: main
// prints the message and exits with status 1, and bad arguments end with
// CLI11's message and exit code.
#pragma once

#include <CLI/CLI.hpp>

namespace peisim {

void addBootCommand(CLI::App &app);
void addFvCommand(CLI::App &app);
void addNvramCommand(CLI::App &app);
void addCmosCommand(CLI::App &app);
void addDatastoreCommand(CLI::App &app);
// compress and decompress.
void addCompressCommands(CLI::App &app);
void addQemuCommand(CLI::App &app);

}  // namespace peisim
