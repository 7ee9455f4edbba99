/*
 * Adds the boot subcommand to the command line and carries it out: it loads a flash image and a
 * CMOS state into the board, boots once in this process and prints the decoded result as text or
 * JSON. addBootCommand only registers the options; runBoot runs later, when CLI11 has parsed the
 * subcommand and calls back.
 */
#include <iostream>
#include <memory>
#include <stdexcept>

#include "board/board.h"
#include "tools/peisim/boot_image.h"
#include "tools/peisim/boot_output.h"
#include "tools/peisim/boot_summary.h"
#include "tools/peisim/cmos_file.h"
#include "tools/peisim/commands.h"

namespace peisim {

namespace {

struct BootArguments {
  std::string flash;
  std::string boot_volume;
  std::string cmos;
  bool json = false;
};

void runBoot(const BootArguments &arguments) {
  board::Board &board = board::Board::instance();
  BootImage image = loadBootImage(arguments.flash, arguments.boot_volume);
  startCmos(arguments.cmos, board);
  board.loadFlash(image.flash);
  board::BootOptions options;
  options.boot_volume = image.boot_volume;
  board::BootReport report = board.boot(options);
  // Written after the boot and before its report is decoded, so a failure in decoding or printing
  // cannot lose the new CMOS contents.
  if (!arguments.cmos.empty()) saveCmosFile(arguments.cmos, board.cmos());
  BootSummary summary = inspectBoot(report);
  summary.dispatch = decodeDispatchLog(report.debug_events, image.modules);
  if (arguments.json) {
    std::cout << bootToJson(summary).dump(2) << "\n";
  } else {
    std::cout << bootToText(summary);
  }
}

}  // namespace

void addBootCommand(CLI::App &app) {
  // CLI11 keeps references to these fields and fills them after this function has returned; the
  // callback's copy of the pointer keeps them alive until then.
  auto arguments = std::make_shared<BootArguments>();
  CLI::App *command = app.add_subcommand(
      "boot",
      "Boot a flash image (the built-in default board's demo image without one) and show what the firmware did");
  command->add_option("FLASH", arguments->flash, "Flash image file; it ends at 4 GiB");
  command->add_option("--boot-volume", arguments->boot_volume,
                      "Address of the boot firmware volume (default: the volume holding the PEI_CORE file)");
  command->add_option("--cmos", arguments->cmos,
                      "256-byte CMOS file: loaded before the boot (a fresh chip when missing), saved after it");
  command->add_flag("--json", arguments->json, "Print one JSON object instead of text");
  command->callback([arguments] { runBoot(*arguments); });
}

}  // namespace peisim
