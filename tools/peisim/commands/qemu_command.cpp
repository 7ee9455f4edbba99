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
#include "tools/peisim/model/debug_files.h"
#include "tools/peisim/model/qemu_boot.h"
#include "tools/peisim/render/boot_log.h"
#include "tools/peisim/render/boot_view.h"
#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/report_page.h"
#include "tools/peisim/render/text_output.h"

namespace peisim {

namespace {

struct QemuArguments {
  std::string flash;
  std::string write_image;
  std::string report;
  std::vector<std::string> symbols;
  unsigned timeout = 20;
  unsigned memory = 256;
  unsigned boots = 1;
  unsigned gdb_port = 0;
  bool json = false;
  bool log = false;
};

// A boot on QEMU: what QEMU reported, and the same view of it as of a boot
// on the board.
struct QemuBootView {
  const scenarios::QemuBoot &boot;
  BootSummary summary;
};

// The board's members of a boot, QEMU's own beside them: how it ended in
// QEMU's words and the value written to the debug-exit device.
nlohmann::ordered_json bootJson(const QemuBootView &view) {
  nlohmann::ordered_json out = bootJson(view.summary);
  out["end"] = describe(view.boot);
  out["exit_value"] = view.boot.exit_value ? nlohmann::ordered_json(*view.boot.exit_value) : nlohmann::ordered_json();
  if (!view.boot.recorded.channel_error.empty()) out["debug_channel_error"] = view.boot.recorded.channel_error;
  return out;
}

// One boot's members at the top, or with --boots N every boot's under
// "boots", as peisim boot has them.
nlohmann::ordered_json qemuToJson(const scenarios::QemuRun &run, const std::vector<QemuBootView> &views,
                                  const std::string &input, bool several) {
  nlohmann::ordered_json out = jsonEnvelope("qemu", input);
  out["machine"] = "qemu-q35";
  if (several) {
    out["boots"] = nlohmann::ordered_json::array();
    for (const QemuBootView &view : views) out["boots"].push_back(bootJson(view));
  } else {
    out.update(bootJson(views.back()));
  }
  out["machine_ram"] = nlohmann::ordered_json::array();
  for (const scenarios::QemuRange &range : run.machine_ram)
    out["machine_ram"].push_back({{"start", range.start}, {"size", range.size}});
  out["flash_bytes_changed"] = run.flash_bytes_changed;
  return out;
}

std::string qemuToText(const scenarios::QemuRun &run, const std::vector<QemuBootView> &views, const std::string &input,
                       bool log) {
  std::string text = "Boot of " + input + " on QEMU q35\n";
  for (size_t index = 0; index < views.size(); index++) {
    const QemuBootView &view = views[index];
    if (views.size() > 1)
      text += "\n=== Boot " + std::to_string(index + 1) + " of " + std::to_string(views.size()) + " ===\n";
    text += "QEMU: " + describe(view.boot) + "\n";
    if (!view.boot.recorded.channel_error.empty()) text += "Debug channel: " + view.boot.recorded.channel_error + "\n";
    text += log ? bootLogText(view.summary) : bootText(view.summary);
  }
  TextTable ram({{"First"}, {"Last"}, {"Size", TextTable::Align::kRight}});
  for (const scenarios::QemuRange &range : run.machine_ram) {
    ram.addRow({hexAddress(range.start), hexAddress(range.end() - 1), sizeText(range.size)});
  }
  return text + "\nRAM QEMU maps:\n" + ram.render() +
         "Flash bytes the firmware changed: " + std::to_string(run.flash_bytes_changed) + "\n";
}

// What a debugger needs for the boot: the machine to attach to, and each
// image's symbols where this boot loaded it, SEC's at its link address.
std::string gdbText(const DispatchLog &dispatch, unsigned port) {
  std::string text = "QEMU waits at the reset vector for gdb on port " + std::to_string(port) +
                     "; the boot repeats the one just made, so its images load where they did:\n  target remote :" +
                     std::to_string(port) + "\n";
  if (std::optional<std::string> dir = scenarios::ia32BuildDir()) {
    text += "  add-symbol-file " + *dir + "/qemu/sec.elf\n";
  }
  for (const LoadedImage &image : dispatch.images) {
    if (std::optional<std::string> line = addSymbolFileLine(image)) text += "  " + *line + "\n";
  }
  return text + "Code that runs in place in flash takes hardware breakpoints (hbreak).\n";
}

void runQemuCommand(const QemuArguments &arguments) {
  image::Bytes flash;
  std::vector<image::ModuleFile> modules;
  if (arguments.flash.empty()) {
    if (!scenarios::ia32BuildDir())
      throw std::runtime_error("this peisim was built without the ia32 build: give a FLASH image");
    image::ManifestImage made = scenarios::composeManifestFile(scenarios::q35ManifestPath(), false);
    flash = std::move(made.flash);
    modules = std::move(made.modules);
    if (!arguments.write_image.empty()) image::writeFile(arguments.write_image, flash);
  } else {
    FlashInput input = loadFlashInput(arguments.flash, FlashUse::kQemu);
    flash = std::move(input.flash);
    modules = std::move(input.modules);
    if (std::optional<std::string> why = whyQemuCannotStart(flash)) {
      throw std::runtime_error(arguments.flash + " cannot start on QEMU: " + *why);
    }
    // A file keeps the q35 image's module names, so their debug files are known.
    if (modules.empty() && scenarios::ia32BuildDir()) {
      modules = scenarios::composeManifestFile(scenarios::q35ManifestPath(), false).modules;
    }
  }
  DebugFileIndex debug_files;
  for (const std::string &directory : arguments.symbols) debug_files.addDirectory(directory);

  scenarios::QemuOptions options{
      .timeout_seconds = arguments.timeout, .memory_mib = arguments.memory, .boots = arguments.boots};
  if (arguments.gdb_port != 0) {
    // A boot of its own first tells where the images load; QEMU boots the
    // same way each time, so the debugged boot loads them there too.
    const scenarios::QemuRun first = scenarios::runQemu(flash, options);
    std::cout << gdbText(inspectQemuBoot(first.boots.front(), flash, modules, &debug_files).dispatch,
                         arguments.gdb_port)
              << std::flush;
    options.gdb_port = arguments.gdb_port;
  }
  const scenarios::QemuRun run = scenarios::runQemu(flash, options);
  std::vector<QemuBootView> views;
  for (const scenarios::QemuBoot &boot : run.boots) {
    views.push_back({boot, inspectQemuBoot(boot, flash, modules, &debug_files)});
  }
  const std::string name = flashInputName(arguments.flash);
  if (!arguments.report.empty()) writeReportPage(arguments.report, views.back().summary, name + " on QEMU q35");
  if (arguments.json) {
    std::cout << qemuToJson(run, views, name, arguments.boots > 1).dump(2) << "\n";
  } else {
    std::cout << qemuToText(run, views, name, arguments.log);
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
  CLI::Option *json = command->add_flag("--json", arguments->json, "Print one JSON object instead of text");
  command
      ->add_flag("--log", arguments->log,
                 "Print the boot as a firmware's debug log: one line per event, then temporary RAM, HOBs and PEIMs "
                 "not run")
      ->excludes(json);
  command
      ->add_option("--symbols", arguments->symbols,
                   "Directory of modules' debug files, found by the identity their images carry (repeatable)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(CLI::ExistingDirectory);
  command->add_option("--report", arguments->report,
                      "Also write the boot (the last one with --boots) as one self-contained HTML page");
  command
      ->add_option("--gdb", arguments->gdb_port,
                   "Start QEMU halted with its gdb stub on this TCP port, after printing the add-symbol-file line "
                   "of every image where the boot loads it; the boot waits for the debugger, with no timeout")
      ->check(CLI::Range(1u, 65535u))
      ->excludes(json);
  command->callback([arguments] { runQemuCommand(*arguments); });
  return command;
}

}  // namespace peisim
