// peisim datastore [FLASH] [--key K] [--namespace G] [--cmos FILE]: loads
// the flash (the demo image without one) into the board, runs hook list A
// on a fresh core record up to the data store, and shows the items as
// GetData answers them: every key the CMOS maps, the DVAR store and the
// built-in defaults know, with the source that answered, or one item.
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "board/board.h"
#include "image/guid.h"
#include "image/hex_text.h"
#include "tools/peisim/commands/commands.h"
#include "tools/peisim/inputs/cmos_file.h"
#include "tools/peisim/inputs/flash_input.h"
#include "tools/peisim/inputs/number_argument.h"
#include "tools/peisim/model/data_store_items.h"
#include "tools/peisim/model/data_store_summary.h"
#include "tools/peisim/model/first_hooks.h"
#include "tools/peisim/model/guid_names.h"
#include "tools/peisim/render/data_store_view.h"
#include "tools/peisim/render/json_envelope.h"

namespace peisim {

namespace {

using image::hexText;
using nlohmann::ordered_json;

struct DatastoreArguments {
  std::string flash;
  std::optional<std::string> key;
  std::optional<std::string> ns;
  std::string cmos;
  bool json = false;
};

std::string namespaceLabel(const EFI_GUID &ns) { return guidName(ns).value_or(formatGuid(ns)); }

void runDatastore(const DatastoreArguments &arguments) {
  board::Board &board = board::Board::instance();
  FlashInput input = loadFlashInput(arguments.flash, FlashUse::kBoard);
  std::optional<EFI_GUID> wanted_ns;
  if (arguments.ns) wanted_ns = image::parseGuid(*arguments.ns);
  std::optional<uint32_t> wanted_key;
  if (arguments.key) wanted_key = parseUint32("--key", *arguments.key, "key");

  // The store as hook list A leaves it. The CMOS file is only read; the
  // run does not change it.
  startCmos(arguments.cmos, board);
  board.loadFlash(input.flash);
  CmosBytes before = board.cmos().contents();
  FirstHooks start = runUpToDataStore(board);
  const EFI_PEI_SERVICES **services = start.services;
  if (start.data_store_status != EFI_SUCCESS) {
    throw std::runtime_error("DataStoreInit returned " + hexText(start.data_store_status));
  }
  DataStoreSummary store = inspectDataStore(services, before, board.cmos().contents(), false);
  const std::string title = arguments.flash.empty() ? "the demo image" : arguments.flash;

  if (wanted_key) {
    EFI_GUID ns = wanted_ns.value_or(EFI_GUID PLATFORM_DATA_NAMESPACE_GUID);
    DataStoreItem item = readItem(services, {ns, *wanted_key});
    if (item.status != EFI_SUCCESS) {
      throw std::runtime_error("item " + hexText(*wanted_key, 4) + " of " + namespaceLabel(ns) + ": " +
                               itemStatusText(item));
    }
    if (arguments.json) {
      ordered_json out = jsonEnvelope("datastore", input.name);
      out.update(dataStoreItemJson(item));
      std::cout << out.dump(2) << "\n";
    } else {
      std::cout << dataStoreItemText(item);
    }
    return;
  }

  std::vector<DataStoreItem> items;
  for (const ItemName &name : knownItems(services, wanted_ns)) items.push_back(readItem(services, name));

  if (arguments.json) {
    ordered_json out = jsonEnvelope("datastore", input.name);
    out["flash"] = title;
    out["store"] = dataStoreJson(store);
    out["items"] = dataStoreItemsJson(items);
    std::cout << out.dump(2) << "\n";
    return;
  }
  std::cout << dataStoreViewText(input.name, store, items);
}

}  // namespace

CLI::App *addDatastoreCommand(CLI::App &app) {
  auto arguments = std::make_shared<DatastoreArguments>();
  CLI::App *command = app.add_subcommand(
      "datastore", "Show the data-store items of a flash image (the demo image without one) as GetData answers them");
  addFlashArgument(*command, arguments->flash);
  command->add_option("--key", arguments->key, "Show one item's value in full (a number, 0x for hex)");
  command->add_option("--namespace", arguments->ns,
                      "Namespace GUID of --key, or the only namespace listed (default: the platform's)");
  command->add_option("--cmos", arguments->cmos, "256-byte CMOS file to read the store with (not written back)");
  command->add_flag("--json", arguments->json, "Print one JSON object instead of text");
  command->callback([arguments] { runDatastore(*arguments); });
  return command;
}

}  // namespace peisim
