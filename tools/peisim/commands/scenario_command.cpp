// peisim scenario: plays a scenario file's boots over one CMOS chip and one
// flash image and shows, boot by boot, what changed. The scenario and its
// runner are the scenarios library's, its view is render/scenario_view.
#include <iostream>
#include <memory>

#include "board/board.h"
#include "scenarios/scenario_run.h"
#include "tools/peisim/commands/commands.h"
#include "tools/peisim/inputs/cmos_file.h"
#include "tools/peisim/inputs/flash_input.h"
#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/scenario_view.h"

namespace peisim {

namespace {

struct ScenarioArguments {
  std::string scenario;
  std::string flash;
  std::string cmos;
  bool json = false;
};

void runScenarioCommand(const ScenarioArguments &arguments) {
  scenarios::Scenario scenario = scenarios::readScenarioFile(arguments.scenario);
  board::Board &board = board::Board::instance();
  FlashInput image = loadFlashInput(arguments.flash, FlashUse::kBoot);
  startCmos(arguments.cmos, board);
  board.recoveryMedium().insert(image.recovery_volume);
  std::vector<scenarios::BootOutcome> outcomes =
      scenarios::runScenario(scenario, board, {.flash = image.flash, .boot_volume = image.boot_volume});
  board.recoveryMedium().remove();
  if (!arguments.cmos.empty()) saveCmosFile(arguments.cmos, board.cmos());

  if (arguments.json) {
    nlohmann::ordered_json out = jsonEnvelope("scenario", image.name);
    out.update(scenarioJson(scenario, outcomes));
    std::cout << out.dump(2) << "\n";
  } else {
    std::cout << scenarioText(scenario, image.name, outcomes);
  }
  std::cout.flush();
  size_t unmet = 0;
  for (const scenarios::BootOutcome &outcome : outcomes) {
    if (outcome.end == board::BootEnd::kFault) {
      throw CommandFailure(kExitFirmwareFault, "boot \"" + outcome.boot->name + "\" ended in a fault");
    }
    unmet += outcome.unmet.size();
  }
  if (unmet != 0) throw CommandFailure(1, std::to_string(unmet) + " expectations of the scenario not met");
}

}  // namespace

CLI::App *addScenarioCommand(CLI::App &app) {
  auto arguments = std::make_shared<ScenarioArguments>();
  CLI::App *command = app.add_subcommand(
      "scenario",
      "Play a scenario file: boots in a row over one CMOS chip and flash image, with battery and power events "
      "before each, and what each boot changed");
  command->add_option("SCENARIO", arguments->scenario, "Scenario file (TOML)")->required();
  addFlashArgument(*command, arguments->flash);
  command->add_option("--cmos", arguments->cmos,
                      "256-byte CMOS file: loaded before the first boot (a fresh chip when missing), saved after "
                      "the last");
  command->add_flag("--json", arguments->json, "Print one JSON object instead of text");
  command->callback([arguments] { runScenarioCommand(*arguments); });
  return command;
}

}  // namespace peisim
