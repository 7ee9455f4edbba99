// peisim: builds, boots and inspects firmware images on the emulated board.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <string_view>

#include "board/board.h"
#include "tools/peisim/commands.h"

namespace {

// The subcommands that run the firmware on the board. Building the board
// maps and fills its memory, millions of instructions the others never need.
bool runsOnTheBoard(int argc, char **argv) {
  constexpr std::string_view kBoardCommands[] = {"boot", "nvram", "cmos", "datastore"};
  for (int i = 1; i < argc; i++) {
    std::string_view argument = argv[i];
    if (argument.starts_with('-')) continue;
    for (std::string_view command : kBoardCommands) {
      if (argument == command) return true;
    }
    return false;
  }
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  // The board maps its memory at fixed addresses: do it before anything else
  // takes address space.
  try {
    if (runsOnTheBoard(argc, argv)) board::Board::instance();
  } catch (const std::exception &error) {
    std::fprintf(stderr, "peisim: %s\n", error.what());
    return 2;
  }

  CLI::App app{"Boot and inspect PEI firmware images on the emulated board"};
  app.require_subcommand(1);
  peisim::addBuildCommand(app);
  peisim::addBootCommand(app);
  peisim::addFvCommand(app);
  peisim::addNvramCommand(app);
  peisim::addCmosCommand(app);
  peisim::addDatastoreCommand(app);
  peisim::addCompressCommands(app);
  peisim::addQemuCommand(app);
  peisim::addScenarioCommand(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &error) {
    return app.exit(error);
  } catch (const peisim::CommandFailure &failure) {
    std::fprintf(stderr, "peisim: %s\n", failure.what());
    return failure.status();
  } catch (const std::exception &error) {
    std::fprintf(stderr, "peisim: %s\n", error.what());
    return 1;
  }
  return 0;
}
