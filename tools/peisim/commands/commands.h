// Each subcommand of peisim registers itself on the application and returns
// itself (main's command table lists them); the callback it installs runs
// the command. A command that fails throws: main
// prints the message and exits with status 1 (or a CommandFailure's own),
// and bad arguments end with CLI11's message and exit code.
#pragma once

#include <CLI/CLI.hpp>
#include <stdexcept>
#include <string>

namespace peisim {

// A command that did its work and printed it, but whose outcome is a
// failure a script should see: main exits with the status.
class CommandFailure : public std::runtime_error {
 public:
  CommandFailure(int status, const std::string &message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// The board could not map its memory.
inline constexpr int kExitNoBoard = 2;
// The firmware faulted, ran past a bound or returned where it must not.
inline constexpr int kExitFirmwareFault = 3;

// The FLASH argument of the commands that take an image file or a manifest,
// and the demo image without either.
inline CLI::Option *addFlashArgument(CLI::App &command, std::string &path) {
  return command.add_option("FLASH", path, "Flash image file, which ends at 4 GiB, or a manifest (*.toml)");
}

CLI::App *addBuildCommand(CLI::App &app);
CLI::App *addBootCommand(CLI::App &app);
CLI::App *addFvCommand(CLI::App &app);
CLI::App *addNvramCommand(CLI::App &app);
CLI::App *addCmosCommand(CLI::App &app);
CLI::App *addDatastoreCommand(CLI::App &app);
CLI::App *addCompressCommand(CLI::App &app);
CLI::App *addDecompressCommand(CLI::App &app);
CLI::App *addQemuCommand(CLI::App &app);
// Several boots with battery and power events before each, from a scenario file.
CLI::App *addScenarioCommand(CLI::App &app);

}  // namespace peisim
