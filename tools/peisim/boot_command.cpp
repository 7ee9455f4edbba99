#include <iostream>
#include <memory>
#include <stdexcept>

#include "board/board.h"
#include "board/memory_map.h"
#include "image/bytes.h"
#include "image/reader.h"
#include "tools/peisim/boot_mode.h"
#include "tools/peisim/boot_output.h"
#include "tools/peisim/boot_summary.h"
#include "tools/peisim/boot_volume.h"
#include "tools/peisim/capsule_pending.h"
#include "tools/peisim/cmos_file.h"
#include "tools/peisim/commands.h"
#include "tools/peisim/demo_image.h"

namespace peisim {

namespace {

struct BootArguments {
  std::string flash;
  std::string boot_volume;
  std::string cmos;
  std::string boot_mode = "normal";
  unsigned address_width = board::CpuFeatures{}.physical_address_bits;
  bool no_1g_pages = false;
  std::string recovery_image;
  bool capsule_pending = false;  // with capsule_value in CMOS
  uint32_t capsule_value = 1;
  bool json = false;
};

uint32_t parseAddress(const std::string &text) {
  size_t used = 0;
  unsigned long long value = 0;
  try {
    value = std::stoull(text, &used, 0);
  } catch (const std::exception &) {
    used = 0;
  }
  if (used != text.size() || value > 0xFFFFFFFFull) {
    throw std::runtime_error("--boot-volume: '" + text + "' is not a 32-bit address");
  }
  return static_cast<uint32_t>(value);
}

void runBoot(const BootArguments &arguments) {
  board::Board &board = board::Board::instance();
  image::Bytes flash;
  std::vector<ModuleFile> modules;
  image::Bytes recovery;
  uint32_t boot_volume = 0;
  if (arguments.flash.empty()) {
    std::optional<std::string> dir = sampleModuleDir();
    if (!dir) throw std::runtime_error("this peisim was built without the sample modules: give a FLASH image");
    DemoImage demo = buildDemoImage(*dir);
    flash = std::move(demo.flash);
    modules = std::move(demo.modules);
    recovery = std::move(demo.recovery_volume);
    boot_volume =
        arguments.boot_volume.empty() ? static_cast<uint32_t>(demo.boot_volume) : parseAddress(arguments.boot_volume);
  } else {
    flash = image::readFile(arguments.flash);
    if (flash.empty() || flash.size() > board::kFlashSize) {
      throw std::runtime_error(arguments.flash + ": a flash image holds 1 to " + std::to_string(board::kFlashSize) +
                               " bytes, this one " + std::to_string(flash.size()));
    }
    // The stub in the PEI_CORE file names this program's core.
    linkModules(flash);
    boot_volume = arguments.boot_volume.empty() ? findBootVolume(flash) : parseAddress(arguments.boot_volume);
    // Files of the sample modules keep their names in any image, so their
    // debug files are known too.
    if (std::optional<std::string> dir = sampleModuleDir()) modules = buildDemoImage(*dir).modules;
  }
  checkBootVolume(flash, boot_volume);
  if (!arguments.recovery_image.empty()) recovery = image::readFile(arguments.recovery_image);

  // The clock chip as the file left it, or a fresh one, and no power failure
  // latched: every run starts as a new process would.
  if (arguments.cmos.empty()) {
    board.cmos().restoreFactoryState();
  } else {
    loadCmosFile(arguments.cmos, board.cmos());
  }
  board.pci().setRtcPowerFailed(false);
  requestBootMode(board.cmos(), bootModeNames().at(arguments.boot_mode));
  if (arguments.capsule_pending) setCapsulePending(board.cmos(), arguments.capsule_value);
  board.recoveryMedium().insert(std::move(recovery));
  board.loadFlash(flash);
  board::BootOptions options;
  options.boot_volume = boot_volume;
  options.cpu.physical_address_bits = static_cast<uint8_t>(arguments.address_width);
  options.cpu.gib_pages = !arguments.no_1g_pages;
  board::BootReport report = board.boot(options);
  if (!arguments.cmos.empty()) saveCmosFile(arguments.cmos, board.cmos());
  BootSummary summary = inspectBoot(report);
  summary.dispatch = decodeDispatchLog(report.debug_events, modules);
  summary.hand_off = inspectHandOff(report, modules);
  if (arguments.json) {
    std::cout << bootToJson(summary).dump(2) << "\n";
  } else {
    std::cout << bootToText(summary);
  }
}

}  // namespace

void addBootCommand(CLI::App &app) {
  auto arguments = std::make_shared<BootArguments>();
  CLI::App *command = app.add_subcommand(
      "boot",
      "Boot a flash image (the built-in default board's demo image without one) and show what the firmware did");
  command->add_option("FLASH", arguments->flash, "Flash image file; it ends at 4 GiB");
  command->add_option("--boot-volume", arguments->boot_volume,
                      "Address of the boot firmware volume (default: the volume holding the PEI_CORE file)");
  command->add_option("--cmos", arguments->cmos,
                      "256-byte CMOS file: loaded before the boot (a fresh chip when missing), saved after it");
  std::vector<std::string> modes;
  for (const auto &[name, mode] : bootModeNames()) modes.push_back(name);
  command->add_option("--boot-mode", arguments->boot_mode, "Boot mode the board asks for (through CMOS)")
      ->check(CLI::IsMember(modes))
      ->capture_default_str();
  command
      ->add_option("--address-width", arguments->address_width,
                   "Physical-address width the processor reports (CPUID 0x80000008)")
      ->check(CLI::Range(32, 52))
      ->capture_default_str();
  command->add_flag("--no-1g-pages", arguments->no_1g_pages, "A processor without 1-GiB pages");
  command->add_option("--recovery-image", arguments->recovery_image,
                      "Image on the board's recovery medium (default: the demo's recovery volume with the demo "
                      "image, none with a FLASH file)");
  CLI::Option *capsule =
      command
          ->add_option("--capsule-pending", arguments->capsule_value,
                       "Signal a pending capsule update in CMOS before the boot: --capsule-pending[=VALUE], the "
                       "32-bit value (default 1) with the seen marker cleared")
          ->expected(0, 1)
          ->default_str("1");
  command->add_flag("--json", arguments->json, "Print one JSON object instead of text");
  command->callback([arguments, capsule] {
    arguments->capsule_pending = capsule->count() != 0;
    runBoot(*arguments);
  });
}

}  // namespace peisim
