// peisim qemu: boots an image on QEMU's q35 machine and shows it as peisim
// boot shows a boot on the board. QEMU is run by the scenarios library, the
// boots are read into the board's model, and render/qemu_view shows them.
#include <iostream>
#include <memory>
#include <stdexcept>

#include "image/bytes.h"
#include "scenarios/manifest_image.h"
#include "scenarios/qemu_run.h"
#include "tools/peisim/commands/commands.h"
#include "tools/peisim/inputs/flash_input.h"
#include "tools/peisim/inputs/qemu_flash_check.h"
#include "tools/peisim/model/debug_files.h"
#include "tools/peisim/model/qemu_boot.h"
#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/qemu_view.h"
#include "tools/peisim/render/report_page.h"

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
    std::optional<std::string> sec_elf;
    if (std::optional<std::string> dir = scenarios::ia32BuildDir()) sec_elf = *dir + "/qemu/sec.elf";
    std::cout << qemuGdbText(inspectQemuBoot(first.boots.front(), flash, modules, &debug_files).dispatch,
                             arguments.gdb_port, sec_elf)
              << std::flush;
    options.gdb_port = arguments.gdb_port;
  }
  const scenarios::QemuRun run = scenarios::runQemu(flash, options);
  std::vector<QemuBootView> views;
  for (const scenarios::QemuBoot &boot : run.boots) {
    views.push_back({boot, inspectQemuBoot(boot, flash, modules, &debug_files)});
  }
  // The JSON names the built-in image "demo", as every command does; the
  // text says which one it is, since QEMU's is not the board's demo.
  const std::string title = arguments.flash.empty() ? "the image of boards/q35.toml" : arguments.flash;
  if (!arguments.report.empty()) writeReportPage(arguments.report, views.back().summary, title + " on QEMU q35");
  if (arguments.json) {
    nlohmann::ordered_json out = jsonEnvelope("qemu", flashInputName(arguments.flash));
    out.update(qemuJson(run, views, arguments.boots > 1));
    std::cout << out.dump(2) << "\n";
  } else {
    std::cout << qemuText(run, views, title, arguments.log);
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
  command->add_option("FLASH", arguments->flash,
                      "Flash image file of whole 64 KiB blocks, which ends at 4 GiB, or a manifest (*.toml)");
  command->add_option("--timeout", arguments->timeout, "Seconds before a boot that neither ends nor halts is stopped")
      ->check(CLI::Range(1u, 3600u))
      ->capture_default_str();
  command->add_option("--memory", arguments->memory, "MiB of RAM the machine has (QEMU's -m)")
      ->check(CLI::Range(1u, 1u << 20))
      ->capture_default_str();
  command
      ->add_option("--boots", arguments->boots,
                   "Boot N times in one QEMU process, each boot after the guest reset that ended the one before "
                   "(CMOS and flash kept); the run ends at a boot that does not reset")
      ->check(CLI::Range(1u, 100u));
  command
      ->add_option("--write-image", arguments->write_image,
                   "Keep the image it composes from boards/q35.toml in this file")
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
