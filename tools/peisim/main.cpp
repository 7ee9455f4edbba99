// peisim: builds, boots and inspects firmware images on the emulated board.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <exception>

#include "board/board.h"
#include "tools/peisim/commands/commands.h"

namespace {

struct Command {
  const char *name;
  CLI::App *(*add)(CLI::App &app);
  // The command runs the firmware on the board. Building the board maps and
  // fills its memory, millions of instructions the others never need.
  bool needs_board;
};

// clang-format off
constexpr Command kCommands[] = {
    {"build",      peisim::addBuildCommand,      false},
    {"boot",       peisim::addBootCommand,       true},
    {"fv",         peisim::addFvCommand,         false},
    {"nvram",      peisim::addNvramCommand,      true},
    {"cmos",       peisim::addCmosCommand,       true},
    {"datastore",  peisim::addDatastoreCommand,  true},
    {"compress",   peisim::addCompressCommand,   false},
    {"decompress", peisim::addDecompressCommand, false},
    {"qemu",       peisim::addQemuCommand,       false},
    {"scenario",   peisim::addScenarioCommand,   true},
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
  // A command named first is the only one whose options are built: a
  // short command (decompress) then starts in a fraction of the time. Help,
  // errors and anything else see them all.
  const Command *named = nullptr;
  for (const Command &command : kCommands) {
    if (argc > 1 && std::strcmp(argv[1], command.name) == 0) named = &command;
  }
  for (const Command &command : kCommands) {
    if (named != nullptr && named != &command) continue;
    CLI::App *added = command.add(app);
    if (std::strcmp(added->get_name().c_str(), command.name) != 0) {
      std::fprintf(stderr, "peisim: the command table names %s for %s\n", command.name, added->get_name().c_str());
      return 1;
    }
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
