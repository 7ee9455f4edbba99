// peisim fv [FLASH]: the volumes of a flash image (the demo image without
// one), the space each uses and has free, their files and the files'
// sections, and the flash layout tables, as text or as one JSON object.
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "image/compress/section_extract.h"
#include "image/guid.h"
#include "tools/peisim/commands/commands.h"
#include "tools/peisim/inputs/flash_input.h"
#include "tools/peisim/model/flash_volumes.h"
#include "tools/peisim/render/fv_view.h"
#include "tools/peisim/render/json_envelope.h"

namespace peisim {

namespace {

using nlohmann::ordered_json;

struct FvArguments {
  std::string flash;
  bool json = false;
  std::vector<std::string> extract;  // FILE-NAME DIR
};

// Writes one file's sections into a directory, compressed ones expanded.
void runExtract(const FvArguments &arguments, const std::string &input, const std::vector<image::VolumeInfo> &volumes) {
  EFI_GUID name = image::parseGuid(arguments.extract[0]);
  const image::FileInfo *file = image::compress::findFileAnywhere(volumes, name);
  if (file == nullptr) throw image::ImageError(input + ": no file " + arguments.extract[0]);
  auto written = image::compress::extractSections(file->sections, arguments.extract[1]);
  if (arguments.json) {
    ordered_json out = jsonEnvelope("fv", input);
    out["file"] = guidJson(file->name, uiName(*file));
    out["directory"] = arguments.extract[1];
    ordered_json paths = ordered_json::array();
    for (const auto &path : written) paths.push_back(path.string());
    out["written"] = paths;
    std::cout << out.dump(2) << "\n";
    return;
  }
  std::cout << "File " << guidLabel(file->name, uiName(*file)) << ": " << written.size() << " sections written\n";
  for (const auto &path : written) std::cout << "  " << path.string() << "\n";
}

void runFv(const FvArguments &arguments) {
  FlashInput input = loadFlashInput(arguments.flash, FlashUse::kRead);
  FlashVolumes flash = readFlashVolumes(input.flash);
  if (!arguments.extract.empty()) {
    runExtract(arguments, input.name, flash.volumes);
    return;
  }
  if (arguments.json) {
    ordered_json out = jsonEnvelope("fv", input.name);
    out.update(fvJson(flash));
    std::cout << out.dump(2) << "\n";
  } else {
    std::cout << fvText(input.name, flash);
  }
  // The listing is shown whole; a script still learns that it is broken.
  std::vector<std::string> faults = volumeFaults(flash);
  if (!faults.empty()) {
    std::cout.flush();
    std::string more = faults.size() > 1 ? " (and " + std::to_string(faults.size() - 1) + " more)" : "";
    throw CommandFailure(1, input.name + ": " + faults.front() + more);
  }
}

}  // namespace

CLI::App *addFvCommand(CLI::App &app) {
  auto arguments = std::make_shared<FvArguments>();
  CLI::App *command = app.add_subcommand(
      "fv", "List the volumes, their space, files and sections of a flash image (the demo image without one)");
  addFlashArgument(*command, arguments->flash);
  command->add_flag("--json", arguments->json, "Print one JSON object instead of text");
  command
      ->add_option("--extract", arguments->extract,
                   "FILE-NAME DIR: write that file's sections into DIR, "
                   "compressed ones expanded")
      ->expected(2);
  // Errors (a missing or unreadable file) are thrown; main prints them and
  // exits with status 1.
  command->callback([arguments] { runFv(*arguments); });
  return command;
}

}  // namespace peisim
