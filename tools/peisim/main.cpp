// peisim: boots firmware images on the emulated board and shows what the
// firmware did.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <iostream>

#include "board/board.h"
#include "tools/peisim/boot_inspection.h"
#include "tools/peisim/boot_output.h"

namespace {

int runBoot(bool json) {
  board::Board &board = board::Board::instance();
  board::BootReport report = board.boot();
  peisim::BootSummary summary = peisim::inspectBoot(report);
  if (json) {
    std::cout << peisim::bootToJson(summary).dump(2) << "\n";
  } else {
    std::cout << peisim::bootToText(summary);
  }
  return 0;
}

}  // namespace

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

  bool boot_json = false;
  CLI::App *boot = app.add_subcommand("boot", "Boot the built-in default board and show what the firmware did");
  boot->add_flag("--json", boot_json, "Print one JSON object instead of text");

  CLI11_PARSE(app, argc, argv);
  try {
    if (boot->parsed()) return runBoot(boot_json);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "peisim: %s\n", error.what());
    return 1;
  }
  return 0;
}
