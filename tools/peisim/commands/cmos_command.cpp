// peisim cmos [FLASH] [--boots N] [--cmos FILE] [--json]: boots the image N
// times with a power cycle before each boot (RAM lost, the clock chip kept)
// and shows after each what the chip holds and what the CMOS manager made
// of it: its status bits, checksum, address and the bytes the boot changed;
// after the last boot all 256 bytes and every token's value.
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "board/board.h"
#include "tools/peisim/commands/commands.h"
#include "tools/peisim/inputs/board_settings.h"
#include "tools/peisim/inputs/cmos_file.h"
#include "tools/peisim/inputs/flash_input.h"
#include "tools/peisim/model/cmos_state.h"
#include "tools/peisim/render/cmos_view.h"
#include "tools/peisim/render/json_envelope.h"

namespace peisim {

namespace {

using nlohmann::ordered_json;

struct CmosArguments {
  std::string flash;
  std::string cmos;
  unsigned boots = 1;
  bool json = false;
};

std::vector<CmosBoot> runBoots(const CmosArguments &arguments) {
  board::Board &board = board::Board::instance();
  FlashInput image = loadFlashInput(arguments.flash, FlashUse::kBoot);
  startCmos(arguments.cmos, board);
  board.loadFlash(image.flash);
  board::BootOptions options;
  options.boot_volume = image.boot_volume;
  applyBoardSettings(image.board, image.name,
                     {.fresh_cmos = arguments.cmos.empty() || !std::filesystem::exists(arguments.cmos)}, board,
                     options);
  std::vector<CmosBoot> boots;
  for (unsigned number = 1; number <= arguments.boots; number++) {
    CmosBoot boot;
    boot.number = number;
    boot.before = board.cmos().contents();
    board::BootReport report = board.boot(options);
    boot.after = board.cmos().contents();
    boot.end = board::describe(report.end);
    boot.clock = decodeClock(boot.after);
    // The boot's records are read before the next power cycle clears RAM.
    boot.manager = inspectCmosManager(inspectBoot(report, {.modules = image.modules}));
    boot.tokens = decodeTokens(boot.manager, boot.after);
    boots.push_back(std::move(boot));
  }
  if (!arguments.cmos.empty()) saveCmosFile(arguments.cmos, board.cmos());
  return boots;
}

void runCmos(const CmosArguments &arguments) {
  std::vector<CmosBoot> boots = runBoots(arguments);
  if (arguments.json) {
    ordered_json out = jsonEnvelope("cmos", flashInputName(arguments.flash));
    out["boots"] = ordered_json::array();
    for (const CmosBoot &boot : boots) out["boots"].push_back(cmosBootJson(boot));
    std::cout << out.dump(2) << "\n";
    return;
  }
  for (const CmosBoot &boot : boots) std::cout << cmosBootText(boot, arguments.boots) << "\n";
  std::cout << cmosContentsText(boots.back());
}

}  // namespace

CLI::App *addCmosCommand(CLI::App &app) {
  auto arguments = std::make_shared<CmosArguments>();
  CLI::App *command = app.add_subcommand(
      "cmos",
      "Boot a flash image (the demo image without one) N times, the clock chip kept across the power cycles, "
      "and show the chip's bytes, its clock and what the CMOS manager made of them");
  addFlashArgument(*command, arguments->flash);
  command->add_option("--boots", arguments->boots, "Boots in a row, each after a power cycle (default 1)")
      ->check(CLI::Range(1u, 100u));
  command->add_option("--cmos", arguments->cmos,
                      "256-byte CMOS file: loaded before the first boot (a fresh chip when missing), saved after "
                      "the last");
  command->add_flag("--json", arguments->json, "Print one JSON object instead of text");
  command->callback([arguments] { runCmos(*arguments); });
  return command;
}

}  // namespace peisim
