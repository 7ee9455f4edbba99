#include <iostream>
#include <memory>

#include "board/board.h"
#include "tools/peisim/boot_inspection.h"
#include "tools/peisim/boot_output.h"
#include "tools/peisim/commands.h"

namespace peisim {

namespace {

struct BootArguments {
  bool json = false;
};

void runBoot(const BootArguments &arguments) {
  board::Board &board = board::Board::instance();
  board::BootReport report = board.boot();
  BootSummary summary = inspectBoot(report);
  if (arguments.json) {
    std::cout << bootToJson(summary).dump(2) << "\n";
  } else {
    std::cout << bootToText(summary);
  }
}

}  // namespace

void addBootCommand(CLI::App &app) {
  auto arguments = std::make_shared<BootArguments>();
  CLI::App *command = app.add_subcommand("boot", "Boot the built-in default board and show what the firmware did");
  command->add_flag("--json", arguments->json, "Print one JSON object instead of text");
  command->callback([arguments] { runBoot(*arguments); });
}

}  // namespace peisim
