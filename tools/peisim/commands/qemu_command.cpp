#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "image/bytes.h"
#include "scenarios/manifest_image.h"
#include "scenarios/qemu_run.h"
#include "tools/peisim/commands/commands.h"
#include "tools/peisim/inputs/flash_input.h"
#include "tools/peisim/inputs/qemu_flash_check.h"
#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/text_output.h"

namespace peisim {

namespace {

struct QemuArguments {
  std::string flash;
  std::string write_image;
  unsigned timeout = 20;
  unsigned memory = 256;
  unsigned boots = 1;
  bool json = false;
};

void bootToJson(const scenarios::QemuBoot &boot, nlohmann::ordered_json &out) {
  out["end"] = describe(boot);
  out["exit_value"] = boot.exit_value ? nlohmann::ordered_json(*boot.exit_value) : nlohmann::ordered_json();
  out["post_codes"] = boot.post_codes;
  out["serial_text"] = boot.serial_text;
}

// One boot's members at the top, or with --boots N every boot's under
// "boots", as peisim boot has them.
nlohmann::ordered_json qemuToJson(const scenarios::QemuRun &run, const std::string &input, bool several) {
  nlohmann::ordered_json out = jsonEnvelope("qemu", input);
  out["machine"] = "qemu-q35";
  if (several) {
    out["boots"] = nlohmann::ordered_json::array();
    for (const scenarios::QemuBoot &boot : run.boots) bootToJson(boot, out["boots"].emplace_back());
  } else {
    bootToJson(run.boots.back(), out);
  }
  out["machine_ram"] = nlohmann::ordered_json::array();
  for (const scenarios::QemuRange &range : run.machine_ram)
    out["machine_ram"].push_back({{"start", range.start}, {"size", range.size}});
  out["flash_bytes_changed"] = run.flash_bytes_changed;
  return out;
}

std::string qemuToText(const scenarios::QemuRun &run, const std::string &input, bool several) {
  std::string text = "Boot of " + input + " on QEMU q35\n";
  for (size_t index = 0; index < run.boots.size(); index++) {
    const scenarios::QemuBoot &boot = run.boots[index];
    if (several) text += "\nBoot " + std::to_string(index + 1) + " of " + std::to_string(run.boots.size()) + "\n";
    text += "Boot ended: " + describe(boot) + "\n" + postCodesText(boot.post_codes) + serialTextBlock(boot.serial_text);
  }
  TextTable ram({{"First"}, {"Last"}, {"Size", TextTable::Align::kRight}});
  for (const scenarios::QemuRange &range : run.machine_ram) {
    ram.addRow({hexAddress(range.start), hexAddress(range.end() - 1), sizeText(range.size)});
  }
  return text + "RAM QEMU maps:\n" + ram.render() +
         "Flash bytes the firmware changed: " + std::to_string(run.flash_bytes_changed) + "\n";
}

void runQemuCommand(const QemuArguments &arguments) {
  image::Bytes flash;
  if (arguments.flash.empty()) {
    if (!scenarios::ia32BuildDir())
      throw std::runtime_error("this peisim was built without the ia32 build: give a FLASH image");
    flash = scenarios::composeManifestFile(scenarios::q35ManifestPath(), false).flash;
    if (!arguments.write_image.empty()) image::writeFile(arguments.write_image, flash);
  } else {
    flash = loadFlashInput(arguments.flash, FlashUse::kQemu).flash;
    if (std::optional<std::string> why = whyQemuCannotStart(flash)) {
      throw std::runtime_error(arguments.flash + " cannot start on QEMU: " + *why);
    }
  }
  const scenarios::QemuRun run = scenarios::runQemu(
      flash, {.timeout_seconds = arguments.timeout, .memory_mib = arguments.memory, .boots = arguments.boots});
  const bool several = arguments.boots > 1;
  if (arguments.json) {
    std::cout << qemuToJson(run, flashInputName(arguments.flash), several).dump(2) << "\n";
  } else {
    std::cout << qemuToText(run, flashInputName(arguments.flash), several);
  }
  // A machine still running at the bound is firmware that never ends its
  // boot, which peisim boot reports the same way at its time limit.
  if (run.boots.back().end == scenarios::QemuEnd::kTimeout) {
    throw CommandFailure(kExitFirmwareFault,
                         "the boot was still running after " + std::to_string(arguments.timeout) + " s");
  }
}

}  // namespace

CLI::App *addQemuCommand(CLI::App &app) {
  auto arguments = std::make_shared<QemuArguments>();
  CLI::App *command = app.add_subcommand(
      "qemu", "Boot a flash image on QEMU's q35 machine (boards/q35.toml's image without one) and show what it did");
  command->add_option("FLASH", arguments->flash, "Flash image file of whole 64 KiB blocks; it ends at 4 GiB");
  command->add_option("--timeout", arguments->timeout, "Seconds before a boot that neither ends nor halts is stopped")
      ->check(CLI::Range(1u, 3600u));
  command->add_option("--memory", arguments->memory, "MiB of RAM the machine has (QEMU's -m)")
      ->check(CLI::Range(1u, 1u << 20));
  command
      ->add_option("--boots", arguments->boots,
                   "Boot N times in one QEMU process, each boot after the guest reset that ended the one before "
                   "(CMOS and flash kept); the run ends at a boot that does not reset")
      ->check(CLI::Range(1u, 100u));
  command->add_option("--write-image", arguments->write_image, "Keep the demo image it composes in this file")
      ->excludes(command->get_option("FLASH"));
  command->add_flag("--json", arguments->json, "Print one JSON object instead of text");
  command->callback([arguments] { runQemuCommand(*arguments); });
  return command;
}

}  // namespace peisim
