// peisim: builds, boots and inspects firmware images on the emulated board.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>

#include "board/board.h"
#include "tools/peisim/commands.h"

int main(int argc, char **argv) {
  // The board maps its memory at fixed addresses: do it before anything else
  // takes address space.
  try {
    board::Board::instance();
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
