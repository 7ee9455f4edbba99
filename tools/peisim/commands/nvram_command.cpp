// peisim nvram [FLASH] [--get NAME [--guid GUID]]: loads the flash (the
// demo image without one) into the board, runs the firmware's NvramPeiInit on a fresh core record and shows
// the variables as the read-only variable PPI answers them, which copy was
// chosen and in which order the stores are searched.
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "core/pei_core_private.h"
#include "image/bytes.h"
#include "image/guid.h"
#include "image/hex_text.h"
#include "image/nvram/nvar_log.h"
#include "image/nvram/nvram_copy.h"
#include "image/nvram/nvram_reader.h"
#include "platform/guid_hob.h"
#include "tools/peisim/commands/commands.h"
#include "tools/peisim/inputs/flash_input.h"
#include "tools/peisim/model/guid_names.h"
#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/text_output.h"
#include "variables/read_only_variable.h"

namespace peisim {

namespace {

using image::hexBytes;
using image::hexDump;
using image::hexText;
using nlohmann::ordered_json;

struct NvramArguments {
  std::string flash;
  std::optional<std::string> get;
  std::optional<std::string> guid;
  bool json = false;
};

// A core record with an empty PPI database and a HOB list in temporary RAM,
// as the core has it when the hook lists start, minus the hooks themselves.
const EFI_PEI_SERVICES **prepareCore() {
  board::Board &board = board::Board::instance();
  board.powerCycle();
  return PeiServicesOf(board.prepareBareCore().core);
}

struct Variable {
  std::u16string name;
  EFI_GUID guid;
  UINT32 attributes = 0;
  image::Bytes data;
  std::string store;
};

struct NvramView {
  std::vector<std::pair<uint64_t, image::NvramCopyView>> copies;
  std::optional<NVRAM_LOCATION_HOB_DATA> location;
  std::vector<std::string> order;
  std::vector<Variable> variables;
  EFI_STATUS enumeration_end = EFI_SUCCESS;
};

const CHAR16 *wide(const std::u16string &text) { return reinterpret_cast<const CHAR16 *>(text.c_str()); }

// Which store an entry of the list is: the NVRAM copy, or the default set
// whose data it describes.
std::string storeName(const READ_ONLY_VARIABLE_CONTEXT &context, const NVRAM_STORE_INFO &store,
                      const NVRAM_STORE_INFO &main) {
  if (&store == context.NvramStore) return "NVRAM";
  for (const char16_t *set : {u"StdDefaults", u"MfgDefaults"}) {
    NVRAM_STORE_INFO opened{};
    if (OpenDefaultsStore(wide(set), &main, &opened) && opened.StoreBase == store.StoreBase) {
      return image::narrow(set);
    }
  }
  return "store at " + hexText(reinterpret_cast<uintptr_t>(store.StoreBase));
}

NvramView inspect(const EFI_PEI_SERVICES **services) {
  NvramView view;
  for (uint64_t address : {image::kNvramMainAddress, image::kNvramBackupAddress}) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(address));
    view.copies.emplace_back(address, image::readNvramCopy(image::ByteView(bytes, image::kNvramCopySize)));
  }
  void *cursor = nullptr;
  constexpr EFI_GUID kLocationGuid = NVRAM_LOCATION_HOB_GUID;
  if (auto *hob = static_cast<NVRAM_LOCATION_HOB_DATA *>(FindFirstGuidHob(services, &kLocationGuid, &cursor))) {
    view.location = *hob;
  }

  constexpr EFI_GUID kVariable2Guid = EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID;
  void *located = nullptr;
  if ((*services)->LocatePpi(services, &kVariable2Guid, 0, nullptr, &located) != EFI_SUCCESS) {
    throw std::runtime_error("NvramPeiInit installed no read-only variable PPI");
  }
  auto *ppi = static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI *>(located);
  READ_ONLY_VARIABLE_CONTEXT &context = *ContextFromVariablePpi(ppi);
  NVRAM_STORE_INFO main{};
  main.StoreBase = reinterpret_cast<const UINT8 *>(
      static_cast<uintptr_t>(view.location ? view.location->CopyAddress : image::kNvramMainAddress));
  main.StoreSize = gNvramBuildConfig.NvramSize;
  InitStoreInfo(&main, gNvramBuildConfig.NvramHeaderSize, NVRAM_STORE_FLAGS);
  std::vector<std::string> names;
  for (UINT32 i = 0; i < context.StoreCount; i++) names.push_back(storeName(context, context.Stores[i], main));
  view.order = names;

  std::vector<CHAR16> name(1024, 0);
  EFI_GUID guid{};
  for (;;) {
    UINTN size = name.size() * sizeof(CHAR16);
    EFI_STATUS status = ppi->NextVariableName(ppi, &size, name.data(), &guid);
    if (status == EFI_BUFFER_TOO_SMALL) {
      name.resize(size / sizeof(CHAR16) + 1);
      continue;
    }
    if (status != EFI_SUCCESS) {
      view.enumeration_end = status;
      break;
    }
    Variable variable{.name = reinterpret_cast<const char16_t *>(name.data()), .guid = guid};
    UINTN data_size = 0;
    ppi->GetVariable(ppi, name.data(), &guid, &variable.attributes, &data_size, nullptr);
    variable.data.resize(data_size);
    ppi->GetVariable(ppi, name.data(), &guid, &variable.attributes, &data_size, variable.data.data());
    // The PPI answers from the earliest store holding the variable.
    for (UINT32 i = 0; i < context.StoreCount; i++) {
      UINTN probe = 0;
      if (StoreGetVariable(name.data(), &guid, nullptr, &probe, nullptr, &context.Stores[i]) != EFI_NOT_FOUND) {
        variable.store = names[i];
        break;
      }
    }
    view.variables.push_back(std::move(variable));
  }
  return view;
}

std::string attributesText(UINT32 attributes) {
  static constexpr std::pair<UINT32, const char *> kBits[] = {
      {EFI_VARIABLE_NON_VOLATILE, "NV"},
      {EFI_VARIABLE_BOOTSERVICE_ACCESS, "BS"},
      {EFI_VARIABLE_RUNTIME_ACCESS, "RT"},
      {EFI_VARIABLE_HARDWARE_ERROR_RECORD, "HR"},
      {EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, "AW"},
      {EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, "TA"},
  };
  std::string text;
  for (auto [bit, name] : kBits) {
    if (!(attributes & bit)) continue;
    if (!text.empty()) text += "+";
    text += name;
  }
  return text.empty() ? "-" : text;
}

std::vector<std::string> modeFlags(UINT32 mode) {
  static constexpr std::pair<UINT32, const char *> kFlags[] = {
      {NVRAM_LOCATION_MFG_DEFAULTS, "manufacturing defaults first"},
      {NVRAM_LOCATION_STORE_IGNORED, "NVRAM copy not searched"},
      {NVRAM_LOCATION_DEFAULTS_FIRST, "standard defaults before NVRAM"},
      {NVRAM_LOCATION_BUILD_OPTION, "build option"},
  };
  std::vector<std::string> out;
  for (auto [flag, text] : kFlags) {
    if (mode & flag) out.emplace_back(text);
  }
  return out;
}

ordered_json variableToJson(const Variable &variable, bool with_data) {
  ordered_json out;
  out["name"] = image::narrow(variable.name);
  out["vendor"] = guidJson(variable.guid);
  out["attributes"] = variable.attributes;
  out["attributes_text"] = attributesText(variable.attributes);
  out["size"] = variable.data.size();
  out["store"] = variable.store;
  if (with_data) out["data"] = hexBytes(variable.data);
  return out;
}

ordered_json viewToJson(const std::string &input, const NvramView &view) {
  ordered_json out = jsonEnvelope("nvram", input);
  ordered_json copies = ordered_json::array();
  for (const auto &[address, copy] : view.copies) {
    copies.push_back({{"address", address},
                      {"signature", copy.has_signature},
                      {"state", copy.state},
                      {"state_text", image::describeNvramState(copy.state)},
                      {"records", copy.log.records.size()},
                      {"log_end", copy.log.end}});
  }
  out["copies"] = copies;
  if (view.location) {
    out["copy_in_use"] = view.location->CopyAddress;
    out["other_copy"] = view.location->OtherCopyAddress;
    out["mode"] = view.location->Mode;
    out["mode_flags"] = modeFlags(view.location->Mode);
  }
  out["search_order"] = view.order;
  ordered_json variables = ordered_json::array();
  for (const Variable &variable : view.variables) variables.push_back(variableToJson(variable, false));
  out["variables"] = variables;
  return out;
}

const TextTable::Column kVariableColumns[] = {
    {"Name"}, {"Vendor"}, {"Attributes"}, {"Size", TextTable::Align::kRight}, {"Store"}};

std::string viewToText(const std::string &input, const NvramView &view) {
  std::string out = "NVRAM of " + input + "\n";
  TextTable copies({{"Copy"}, {"State"}, {"Records", TextTable::Align::kRight}, {"Log end"}, {"In use"}});
  for (const auto &[address, copy] : view.copies) {
    bool in_use =
        view.location && view.location->CopyAddress == address && !(view.location->Mode & NVRAM_LOCATION_STORE_IGNORED);
    copies.addRow({hexAddress(address),
                   (copy.has_signature ? "" : "no volume signature, ") + image::describeNvramState(copy.state),
                   std::to_string(copy.log.records.size()), copy.log.end, in_use ? "yes" : ""});
  }
  out += copies.render(2);
  if (view.location) {
    out += "Location HOB: copy " + hexAddress(view.location->CopyAddress) + ", other " +
           hexAddress(view.location->OtherCopyAddress) + ", mode " + hexValue(view.location->Mode);
    for (const std::string &flag : modeFlags(view.location->Mode)) out += "; " + flag;
    out += "\n";
  }
  out += "Search order: ";
  if (view.order.empty()) out += "(no store: every read is answered not found)";
  for (size_t i = 0; i < view.order.size(); i++) out += (i ? ", " : "") + view.order[i];
  out += "\n\n" + std::to_string(view.variables.size()) + " variables:\n";
  TextTable variables({std::begin(kVariableColumns), std::end(kVariableColumns)});
  for (const Variable &variable : view.variables) {
    variables.addRow({image::narrow(variable.name), guidLabel(variable.guid), attributesText(variable.attributes),
                      sizeText(variable.data.size()), variable.store});
  }
  if (!variables.empty()) out += variables.render(2);
  return out;
}

void runNvram(const NvramArguments &arguments) {
  FlashInput input = loadFlashInput(arguments.flash, FlashUse::kBoard);
  std::optional<EFI_GUID> wanted_guid;
  if (arguments.guid) wanted_guid = image::parseGuid(*arguments.guid);

  board::Board::instance().loadFlash(input.flash);
  const EFI_PEI_SERVICES **services = prepareCore();
  EFI_STATUS status = NvramPeiInit(nullptr, services);
  if (status != EFI_SUCCESS) throw std::runtime_error("NvramPeiInit returned " + hexText(status));
  NvramView view = inspect(services);

  if (!arguments.get) {
    std::cout << (arguments.json ? viewToJson(input.name, view).dump(2) + "\n" : viewToText(input.name, view));
    return;
  }
  std::u16string name = image::ucs2(*arguments.get);
  for (const Variable &variable : view.variables) {
    if (variable.name != name || (wanted_guid && !image::sameGuid(*wanted_guid, variable.guid))) continue;
    if (arguments.json) {
      ordered_json out = jsonEnvelope("nvram", input.name);
      out["variable"] = variableToJson(variable, true);
      std::cout << out.dump(2) << "\n";
    } else {
      std::cout << image::narrow(variable.name) << "  " << guidLabel(variable.guid) << "  "
                << attributesText(variable.attributes) << "  " << sizeText(variable.data.size()) << " bytes from "
                << variable.store << "\n"
                << hexDump(variable.data);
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
  command->add_flag("--json", arguments->json, "Print one JSON object instead of text");
  command->callback([arguments] { runNvram(*arguments); });
  return command;
}

}  // namespace peisim
