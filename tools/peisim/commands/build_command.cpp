/*
 * Implements the build subcommand: it composes a manifest into a flash image in memory, writes it
 * to a file, writes the recovery volume to a second file on request, and reports the result as
 * JSON or as a table. The checks all come before the first write, so a manifest that fails them
 * leaves existing output files as they were. The report is printed only after the files are in
 * place.
 */
#include <filesystem>
#include <iostream>
#include <memory>

#include "image/bytes.h"
#include "image/flash.h"
#include "image/manifest/manifest.h"
#include "scenarios/manifest_image.h"
#include "tools/peisim/commands/commands.h"
#include "tools/peisim/inputs/flash_input.h"
#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/text_output.h"

namespace peisim {

namespace {

struct BuildArguments {
  std::string manifest;
  std::string output;
  std::string recovery;
  bool json = false;
};

void runBuild(const BuildArguments &arguments) {
  // Nothing is written until the whole manifest has composed.
  image::ManifestImage built = scenarios::composeManifestFile(arguments.manifest, false);
  refuseUnbootableManifest(arguments.manifest, built);
  // Asking for a recovery file that the manifest cannot fill is an error, raised here so that no
  // flash image is written without its companion.
  if (!arguments.recovery.empty() && built.recovery_volume.empty()) {
    throw std::runtime_error(arguments.manifest + ": gives no recovery volume for --recovery");
  }
  image::replaceFile(arguments.output, built.flash);
  if (!arguments.recovery.empty()) image::replaceFile(arguments.recovery, built.recovery_volume);

  if (arguments.json) {
    nlohmann::ordered_json out = jsonEnvelope("build", arguments.manifest);
    out["output"] = arguments.output;
    out["size"] = built.flash.size();
    // The image ends at the top of flash, so its base moves down as it grows: with a top of
    // 0x100000000, an image of 0x200000 bytes would start at 0xFFE00000.
    out["base"] = image::kFlashTop - built.flash.size();
    out["boot_volume"] = built.boot_volume;
    // Set explicitly so that an image without modules prints [] and the key is always there.
    out["modules"] = nlohmann::ordered_json::array();
    for (const image::ModuleFile &module : built.modules) {
      out["modules"].push_back({{"file", guidJson(module.file, module.name)}, {"image", module.image_path}});
    }
    // Without --recovery the key is left out, even if the manifest does give a recovery volume.
    if (!arguments.recovery.empty())
      out["recovery"] = {{"output", arguments.recovery}, {"size", built.recovery_volume.size()}};
    std::cout << out.dump(2) << "\n";
    return;
  }
  TextTable summary({{""}, {""}});
  summary.addRow({"Image", arguments.output});
  summary.addRow({"Size", sizeText(built.flash.size())});
  summary.addRow({"Base", hexAddress(image::kFlashTop - built.flash.size())});
  // An address of 0 stands for no boot volume. The text spells that out, while the JSON above
  // passes the 0 on.
  summary.addRow({"Boot volume", built.boot_volume ? hexAddress(built.boot_volume) : "none (no PEI_CORE file)"});
  summary.addRow({"Modules", std::to_string(built.modules.size())});
  if (!arguments.recovery.empty()) {
    summary.addRow({"Recovery volume", arguments.recovery + ", " + sizeText(built.recovery_volume.size())});
  }
  std::cout << "Built " << arguments.manifest << "\n" << summary.render();
}

}  // namespace

CLI::App *addBuildCommand(CLI::App &app) {
  // Shared with the callback, because parsing fills the fields after this function has returned.
  auto arguments = std::make_shared<BuildArguments>();
  CLI::App *command =
      app.add_subcommand("build", "Build a flash image from a TOML manifest (boards/demo.toml shows every field)");
  command->add_option("MANIFEST", arguments->manifest, "The manifest")->required();
  command->add_option("-o,--output", arguments->output, "Flash image file to write")->required();
  command->add_option("--recovery", arguments->recovery, "Also write the recovery medium's volume to this file");
  command->add_flag("--json", arguments->json, "Print one JSON object instead of text");
  command->callback([arguments] { runBuild(*arguments); });
  return command;
}

}  // namespace peisim
