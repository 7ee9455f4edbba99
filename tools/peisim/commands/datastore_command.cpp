// peisim datastore [FLASH] [--key K] [--namespace G] [--cmos FILE]: loads
// the flash (the demo image without one) into the board, runs the hooks the
// data store needs on a fresh core record, then DataStoreInit, and shows the
// items as GetData answers them: every key the CMOS maps, the DVAR store and
// the built-in defaults know, with the source that answered, or one item.
#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/board.h"
#include "core/pei_core_private.h"
#include "image/guid.h"
#include "image/hex_text.h"
#include "platform/cpu_io.h"
#include "platform/guid_hob.h"
#include "tools/peisim/commands/commands.h"
#include "tools/peisim/inputs/cmos_file.h"
#include "tools/peisim/inputs/flash_input.h"
#include "tools/peisim/inputs/number_argument.h"
#include "tools/peisim/model/data_store_summary.h"
#include "tools/peisim/model/guid_names.h"
#include "tools/peisim/render/data_store_view.h"
#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/text_output.h"
#include "variables/cmos_items.h"
#include "variables/data_store.h"

namespace peisim {

namespace {

using image::hexBytes;
using image::hexDump;
using image::hexText;
using nlohmann::ordered_json;

constexpr size_t kListedBytes = 16;  // of a value in the list; --key shows all

struct DatastoreArguments {
  std::string flash;
  std::optional<std::string> key;
  std::optional<std::string> ns;
  std::string cmos;
  bool json = false;
};

struct ItemName {
  EFI_GUID ns;
  uint32_t key;
  bool operator<(const ItemName &other) const {
    int order = std::memcmp(&ns, &other.ns, sizeof(EFI_GUID));
    return order != 0 ? order < 0 : key < other.key;
  }
};

struct Item {
  ItemName name;
  EFI_STATUS status;
  DATA_STORE_SOURCE source;
  image::Bytes data;
};

// The (namespace, key) names of every item a source knows.
std::vector<ItemName> knownItems(const EFI_PEI_SERVICES **services, const DATA_STORE_CONTEXT *context) {
  std::vector<ItemName> names;
  void *cursor = nullptr;
  const EFI_GUID *ns = nullptr;
  for (const CMOS_MAP_ENTRY *entry = NextCmosMap(services, &cursor, &ns); entry != nullptr;
       entry = NextCmosMap(services, &cursor, &ns)) {
    for (; entry->Key != 0; entry++) names.push_back({*ns, entry->Key});
  }
  constexpr EFI_GUID kWrittenGuid = WRITTEN_ITEM_HOB_GUID;
  cursor = nullptr;
  for (void *data = FindFirstGuidHob(services, &kWrittenGuid, &cursor); data != nullptr;
       data = FindNextGuidHob(services, &kWrittenGuid, &cursor)) {
    auto *item = static_cast<const WRITTEN_ITEM_HOB *>(data);
    names.push_back({item->Namespace, item->Key});
  }
  if (context == nullptr) return names;

  // The DVAR store's records with numeric ids whose GUID number is defined
  // before them; the walk is the firmware's own.
  DVAR_CURSOR walk = context->Dvar;
  DvarRewind(&walk);
  std::map<uint32_t, EFI_GUID> numbers;
  while (walk.Base != nullptr && DvarNextRecord(&walk)) {
    if (walk.GuidOffset != DVAR_NO_GUID) {
      EFI_GUID guid;
      std::memcpy(&guid, walk.Base + walk.GuidOffset, sizeof(guid));
      numbers.emplace(walk.GuidNumber, guid);
    }
    auto ns = numbers.find(walk.GuidNumber);
    if ((walk.Flags & DVAR_FLAG_NUMERIC_ID) && ns != numbers.end()) names.push_back({ns->second, walk.NumericId});
  }

  // The built-in defaults' keys, namespace by namespace.
  const DEFAULTS_READER &reader = context->Defaults;
  if (reader.Table != nullptr) {
    auto *header = reinterpret_cast<const DEFAULTS_TABLE_HEADER *>(reader.Table);
    auto *namespaces = reinterpret_cast<const DEFAULTS_NAMESPACE_ENTRY *>(reader.Table + reader.Namespaces);
    auto *keys = reinterpret_cast<const DEFAULTS_KEY_ENTRY *>(reader.Table + reader.Keys);
    auto *guids = reinterpret_cast<const EFI_GUID *>(reader.Table + reader.Guids);
    for (size_t n = 0; n < header->NamespaceCount; n++) {
      for (size_t k = namespaces[n].FirstKey; k < size_t{namespaces[n].FirstKey} + namespaces[n].KeyCount; k++) {
        names.push_back({guids[namespaces[n].GuidIndex], keys[k].Key});
      }
    }
  }
  return names;
}

Item readItem(const EFI_PEI_SERVICES **services, const ItemName &name) {
  Item item{name, EFI_SUCCESS, DataStoreSourceNone, image::Bytes(1)};
  UINTN size = 0;
  item.status = DataStoreRead(services, name.key, &name.ns, &size, item.data.data(), &item.source);
  if (item.status == EFI_BUFFER_TOO_SMALL) {
    // Built-in defaults leave the size as it was: ask again with room for any.
    if (size == 0) size = WRITTEN_ITEM_MAX_CAPACITY;
    item.data.resize(size);
    item.status = DataStoreRead(services, name.key, &name.ns, &size, item.data.data(), &item.source);
  }
  item.data.resize(item.status == EFI_SUCCESS ? size : 0);
  return item;
}

std::string sourceName(DATA_STORE_SOURCE source) {
  switch (source) {
    case DataStoreSourceCmos: return "CMOS";
    case DataStoreSourceWritten: return "written in this boot";
    case DataStoreSourceDefaults: return "built-in defaults";
    case DataStoreSourceDvar: return "DVAR store";
    case DataStoreSourceNone: break;
  }
  return "none";
}

std::string sourceId(DATA_STORE_SOURCE source) {
  switch (source) {
    case DataStoreSourceCmos: return "cmos";
    case DataStoreSourceWritten: return "written";
    case DataStoreSourceDefaults: return "defaults";
    case DataStoreSourceDvar: return "dvar";
    case DataStoreSourceNone: break;
  }
  return "none";
}

std::string namespaceLabel(const EFI_GUID &ns) { return guidName(ns).value_or(formatGuid(ns)); }

std::string statusNote(const Item &item) {
  return statusText(item.status) + (item.source == DataStoreSourceWritten ? " (deleted in this boot)" : "");
}

ordered_json itemToJson(const Item &item) {
  ordered_json out{{"key", item.name.key}, {"namespace", guidJson(item.name.ns)}};
  out["status"] = statusText(item.status);
  out["source"] = sourceId(item.source);
  out["size"] = item.data.size();
  out["value"] = hexBytes(item.data);
  return out;
}

// The items of each namespace in a table of their own, in the order given.
std::string itemsText(const std::vector<Item> &items) {
  std::string out;
  for (size_t first = 0; first < items.size();) {
    const EFI_GUID &ns = items[first].name.ns;
    TextTable table({{"Key"}, {"Source"}, {"Size", TextTable::Align::kRight}, {"Value"}});
    size_t end = first;
    for (; end < items.size() && image::sameGuid(items[end].name.ns, ns); end++) {
      const Item &item = items[end];
      bool found = item.status == EFI_SUCCESS;
      table.addRow({hexText(item.name.key, 4), sourceName(item.source), found ? sizeText(item.data.size()) : "",
                    found ? hexBytes(item.data, kListedBytes) : statusNote(item)});
    }
    out += "\n" + guidLabel(ns) + ": " + std::to_string(end - first) + (end - first == 1 ? " item\n" : " items\n") +
           table.render(2);
    first = end;
  }
  return out;
}

void runDatastore(const DatastoreArguments &arguments) {
  board::Board &board = board::Board::instance();
  FlashInput input = loadFlashInput(arguments.flash, FlashUse::kBoard);
  std::optional<EFI_GUID> wanted_ns;
  if (arguments.ns) wanted_ns = image::parseGuid(*arguments.ns);
  std::optional<uint32_t> wanted_key;
  if (arguments.key) wanted_key = parseUint32("--key", *arguments.key, "key");

  // The store as hook list A leaves it: the CPU I/O PPI and the platform
  // data before it. The CMOS file is only read; the run does not change it.
  startCmos(arguments.cmos, board);
  board.loadFlash(input.flash);
  board.powerCycle();
  const EFI_PEI_SERVICES **services = PeiServicesOf(board.prepareBareCore().core);
  CmosBytes before = board.cmos().contents();
  (void)CpuIoPreMemoryHook(nullptr, services);
  (void)PublishPlatformData(nullptr, services);
  if (EFI_STATUS status = DataStoreInit(nullptr, services); status != EFI_SUCCESS) {
    throw std::runtime_error("DataStoreInit returned " + hexText(status));
  }
  DataStoreSummary store = inspectDataStore(services, before, board.cmos().contents(), false);
  const DATA_STORE_CONTEXT *context = GetDataStoreContext(services);
  const std::string title = arguments.flash.empty() ? "the demo image" : arguments.flash;

  if (wanted_key) {
    EFI_GUID ns = wanted_ns.value_or(EFI_GUID PLATFORM_DATA_NAMESPACE_GUID);
    Item item = readItem(services, {ns, *wanted_key});
    if (item.status != EFI_SUCCESS) {
      throw std::runtime_error("item " + hexText(*wanted_key, 4) + " of " + namespaceLabel(ns) + ": " +
                               statusNote(item));
    }
    if (arguments.json) {
      ordered_json out = jsonEnvelope("datastore", input.name);
      out.update(itemToJson(item));
      std::cout << out.dump(2) << "\n";
    } else {
      std::cout << hexText(item.name.key, 4) << "  " << guidLabel(ns) << "  " << sizeText(item.data.size())
                << " bytes from the " << sourceName(item.source) << "\n"
                << hexDump(item.data);
    }
    return;
  }

  std::vector<ItemName> names = knownItems(services, context);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end(),
                          [](const ItemName &a, const ItemName &b) { return !(a < b) && !(b < a); }),
              names.end());
  std::vector<Item> items;
  for (const ItemName &name : names) {
    if (wanted_ns && std::memcmp(&name.ns, &*wanted_ns, sizeof(EFI_GUID)) != 0) continue;
    items.push_back(readItem(services, name));
  }

  if (arguments.json) {
    ordered_json out = jsonEnvelope("datastore", input.name);
    out["flash"] = title;
    out["store"] = dataStoreJson(store);
    ordered_json list = ordered_json::array();
    for (const Item &item : items) list.push_back(itemToJson(item));
    out["items"] = list;
    std::cout << out.dump(2) << "\n";
    return;
  }
  std::cout << "Data store of " << input.name << ":\n"
            << dataStoreLines(store) << "\n"
            << items.size() << " items as GetData answers them:\n"
            << itemsText(items);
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
