// peisim nvram [FLASH] [--get NAME [--guid GUID]] [--cmos FILE]: loads the flash (the
// demo image without one) into the board, runs hook list A on a fresh core
// record up to the data store and then the firmware's NvramPeiInit, and
// shows the variables as the read-only variable PPI answers them, which copy
// was chosen and in which order the stores are searched.
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "board/board.h"
#include "image/guid.h"
#include "image/hex_text.h"
#include "image/nvram/nvram_reader.h"
#include "tools/peisim/commands/commands.h"
#include "tools/peisim/inputs/cmos_file.h"
#include "tools/peisim/inputs/flash_input.h"
#include "tools/peisim/model/first_hooks.h"
#include "tools/peisim/model/guid_names.h"
#include "tools/peisim/model/nvram_state.h"
#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/nvram_view.h"
#include "variables/read_only_variable.h"

namespace peisim {

namespace {

using nlohmann::ordered_json;

struct NvramArguments {
  std::string flash;
  std::optional<std::string> get;
  std::optional<std::string> guid;
  std::string cmos;
  bool json = false;
};

void runNvram(const NvramArguments &arguments) {
  FlashInput input = loadFlashInput(arguments.flash, FlashUse::kBoard);
  std::optional<EFI_GUID> wanted_guid;
  if (arguments.guid) wanted_guid = image::parseGuid(*arguments.guid);

  board::Board &board = board::Board::instance();
  // The NVRAM set-up reads the data store, which reads CMOS, so the boot's
  // hooks before it run first on the chip given. A fresh chip is a first
  // boot: CMOS reloaded, the standard defaults searched before NVRAM.
  startCmos(arguments.cmos, board);
  board.loadFlash(input.flash);
  FirstHooks start = runUpToDataStore(board);
  EFI_STATUS status = NvramPeiInit(nullptr, start.services);
  if (status != EFI_SUCCESS) throw std::runtime_error("NvramPeiInit returned " + image::hexText(status));
  NvramState state = inspectNvram(start.services);

  if (!arguments.get) {
    if (arguments.json) {
      ordered_json out = jsonEnvelope("nvram", input.name);
      out.update(nvramJson(state));
      std::cout << out.dump(2) << "\n";
    } else {
      std::cout << nvramText(input.name, state);
    }
    return;
  }
  std::u16string name = image::ucs2(*arguments.get);
  for (const NvramVariable &variable : state.variables) {
    if (variable.name != name || (wanted_guid && !image::sameGuid(*wanted_guid, variable.guid))) continue;
    if (arguments.json) {
      ordered_json out = jsonEnvelope("nvram", input.name);
      out["variable"] = nvramVariableJson(variable);
      std::cout << out.dump(2) << "\n";
    } else {
      std::cout << nvramVariableText(variable);
    }
    return;
  }
  throw std::runtime_error("no variable \"" + *arguments.get + "\"" +
                           (wanted_guid ? " of GUID " + formatGuid(*wanted_guid) : std::string()) +
                           " is visible through the read-only variable PPI");
}

}  // namespace

CLI::App *addNvramCommand(CLI::App &app) {
  auto arguments = std::make_shared<NvramArguments>();
  CLI::App *command =
      app.add_subcommand("nvram",
                         "Show the NVRAM variables of a flash image (the demo image without one) as the read-only "
                         "variable PPI sees them");
  addFlashArgument(*command, arguments->flash);
  CLI::Option *get = command->add_option("--get", arguments->get, "Print one variable's data as hex");
  command->add_option("--guid", arguments->guid, "Vendor GUID of the variable given with --get")->needs(get);
  command->add_option("--cmos", arguments->cmos,
                      "256-byte CMOS file the boot's data store reads (a fresh chip without one; not written back)");
  command->add_flag("--json", arguments->json, "Print one JSON object instead of text");
  command->callback([arguments] { runNvram(*arguments); });
  return command;
}

}  // namespace peisim
