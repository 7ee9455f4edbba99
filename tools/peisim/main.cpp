// peisim: builds, boots and inspects firmware images on the emulated board.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>

#include "board/board.h"
#include "tools/peisim/commands/commands.h"

namespace {

struct Command {
  CLI::App *(*add)(CLI::App &app);
  // The command runs the firmware on the board. Building the board maps and
  // fills its memory, millions of instructions the others never need.
  bool needs_board;
};

// clang-format off
constexpr Command kCommands[] = {
    {peisim::addBuildCommand,      false},
    {peisim::addBootCommand,       true},
    {peisim::addFvCommand,         false},
    {peisim::addNvramCommand,      true},
    {peisim::addCmosCommand,       true},
    {peisim::addDatastoreCommand,  true},
    {peisim::addCompressCommand,   false},
    {peisim::addDecompressCommand, false},
    {peisim::addQemuCommand,       false},
    {peisim::addScenarioCommand,   true},
};
// clang-format on

// The board maps its memory at fixed addresses: as soon as the command is
// known, before its options are read and before it allocates anything.
void buildTheBoard() {
  try {
    board::Board::instance();
  } catch (const std::exception &error) {
    throw peisim::CommandFailure(peisim::kExitNoBoard, error.what());
  }
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"Boot and inspect PEI firmware images on the emulated board"};
  app.require_subcommand(1);
  for (const Command &command : kCommands) {
    CLI::App *added = command.add(app);
    if (command.needs_board) added->preparse_callback([](size_t) { buildTheBoard(); });
  }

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
