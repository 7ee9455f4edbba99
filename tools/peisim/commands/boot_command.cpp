/*
 * Implements the boot subcommand: options are parsed into one argument object, the emulated board
 * is set up from it and booted one or more times, and the results are printed. Flash, CMOS and the
 * recovery medium all belong to a single shared board, which carries CMOS from one boot to the
 * next. Settings that come with the image are applied before the boot mode and capsule requests
 * from the command line, so the explicit requests come last. Faults and unmatched breakpoints are
 * raised only after the output is written, so a failing run still shows its results.
 */
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "board/board.h"
#include "scenarios/board_requests.h"
#include "scenarios/manifest_image.h"
#include "scenarios/scenario.h"
#include "tools/peisim/commands/commands.h"
#include "tools/peisim/inputs/board_settings.h"
#include "tools/peisim/inputs/cmos_file.h"
#include "tools/peisim/inputs/flash_input.h"
#include "tools/peisim/model/boot_summary.h"
#include "tools/peisim/model/debug_files.h"
#include "tools/peisim/model/entry_breaks.h"
#include "tools/peisim/render/boot_log.h"
#include "tools/peisim/render/boot_view.h"
#include "tools/peisim/render/gdb_script.h"
#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/report_page.h"

namespace peisim {

namespace {

// CLI11 writes into these fields while it parses, so the object must outlive addBootCommand. The
// initial values are the defaults for options that are not given.
struct BootArguments {
  std::string flash;
  std::string boot_volume;
  std::string cmos;
  unsigned boots = 1;
  // Empty means that no mode was asked for and the CMOS request is left alone, which no mode name
  // could express.
  std::optional<std::string> boot_mode;
  unsigned address_width = board::CpuFeatures{}.physical_address_bits;
  // A typed width equal to the default looks the same as no width at all, so whether the option
  // was given is kept separately.
  bool address_width_given = false;
  bool no_1g_pages = false;
  std::string recovery_image;
  bool capsule_pending = false;  // with capsule_value in CMOS
  uint32_t capsule_value = 1;
  std::string report;
  std::vector<std::string> symbols;
  std::vector<std::string> breaks;
  bool break_every_entry = false;
  std::string gdb_script;
  bool garbage_ram = false;  // with garbage_seed
  uint64_t garbage_seed = 1;
  bool json = false;
  bool log = false;
  bool quiet = false;
  board::BootLimits limits;
};

// A tracer, such as gdb, runs this program.
bool underDebugger() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The line holds the label, whitespace and a process number, which is 0 when nothing traces
    // the program. substr(10) drops the ten characters of "TracerPid:" and stol skips the
    // whitespace.
    if (line.rfind("TracerPid:", 0) == 0) return std::stol(line.substr(10)) != 0;
  }
  // A system without this file or line counts as having no debugger. Only the hint in runBoot
  // depends on the answer.
  return false;
}

// The stages share the one Board instance, so their order matters. An exception during setup or a
// boot leaves before saveCmosFile is reached.
void runBoot(const BootArguments &arguments) {
  board::Board &board = board::Board::instance();
  FlashInput image = loadFlashInput(arguments.flash, FlashUse::kBoot, arguments.boot_volume);
  startCmos(arguments.cmos, board);
  board::BootOptions options;
  // Tells applyBoardSettings what the user has already decided. The CMOS file's existence must be
  // asked here, because saving at the end may create the file.
  const BootChoices choices{.address_width_given = arguments.address_width_given,
                            .boot_mode_given = arguments.boot_mode.has_value(),
                            .fresh_cmos = arguments.cmos.empty() || !std::filesystem::exists(arguments.cmos)};
  // The option accepts only 32 to 52, so the narrowing cast loses nothing.
  options.cpu.physical_address_bits = static_cast<uint8_t>(arguments.address_width);
  options.cpu.gib_pages = !arguments.no_1g_pages;
  applyBoardSettings(image.board, image.name, choices, board, options);
  // The lookup cannot miss, because the option accepts only names taken from this same map.
  if (arguments.boot_mode)
    scenarios::requestBootMode(board.cmos(), scenarios::bootModeNames().at(*arguments.boot_mode));
  if (arguments.capsule_pending) scenarios::setCapsulePending(board.cmos(), arguments.capsule_value);
  // A file named on the command line replaces the recovery volume that came with the image.
  board.recoveryMedium().insert(arguments.recovery_image.empty() ? image.recovery_volume
                                                                 : image::readFile(arguments.recovery_image));
  board.loadFlash(image.flash);
  options.boot_volume = image.boot_volume;
  options.limits = arguments.limits;
  // The seed has a default value of 1, so the flag, not the seed, decides whether RAM starts with
  // garbage.
  if (arguments.garbage_ram) options.garbage_seed = arguments.garbage_seed;
  // This object is needed beyond the boots: the gdb script is built from it, and unmatched() later
  // names the breakpoints that no image met.
  EntryBreaks breaks(arguments.breaks, arguments.break_every_entry);
  options.entry_break = breaks.forBoard();
  // Only a hint, and the boot goes on. It goes to stderr so that JSON on stdout stays parseable.
  if (!breaks.empty() && !underDebugger()) {
    std::cerr << "peisim: --break stops only under a debugger: write a script with --gdb-script FILE and run "
                 "gdb -x FILE --args peisim boot ...\n";
  }
  // Filled before the first boot because each inspection is handed a pointer to it.
  DebugFileIndex debug_files;
  for (const std::string &directory : arguments.symbols) debug_files.addDirectory(directory);
  if (std::optional<std::string> dir = scenarios::sampleModuleDir()) debug_files.addDirectory(*dir);
  // Each boot starts from a power cycle: RAM cleared, CMOS and flash kept.
  // What the memory holds is read before the next boot clears it.
  std::vector<BootSummary> summaries;
  for (unsigned boot = 0; boot < arguments.boots; boot++) {
    // A copy taken before the boot, since the firmware may change the chip while it runs and the
    // earlier bytes could not be recovered afterwards.
    CmosBytes before = board.cmos().contents();
    board::BootReport report = board.boot(options);
    summaries.push_back(
        inspectBoot(report, {.modules = image.modules, .debug_files = &debug_files, .cmos_before = before}));
  }
  // The board lives as long as the process, so the medium is taken out again and not left for a
  // later user of the board.
  board.recoveryMedium().remove();
  // Saved before anything is rendered or thrown, so a boot that ended in a fault still updates the
  // file.
  if (!arguments.cmos.empty()) saveCmosFile(arguments.cmos, board.cmos());
  if (!arguments.gdb_script.empty()) {
    // The sample modules name their sources from the clone's root.
    std::vector<std::string> sources;
    // Going up twice drops the file name and its directory: /src/boards/demo.toml gives /src. The
    // source path is added only if peims exists there, as the clone may not be present where the
    // program runs.
    std::filesystem::path root = std::filesystem::path(scenarios::demoManifestPath()).parent_path().parent_path();
    if (std::filesystem::is_directory(root / "peims")) sources.push_back(std::filesystem::absolute(root).string());
    // The script describes the last boot only. back() is valid because --boots accepts no less
    // than 1.
    std::string script = gdbScript(summaries.back().dispatch, breaks, sources);
    image::writeFile(arguments.gdb_script, image::Bytes(script.begin(), script.end()));
  }

  if (!arguments.report.empty()) writeReportPage(arguments.report, summaries.back(), image.name);

  // One boot prints as it always has; several print one after another, and
  // as "boots": [...] in JSON.
  if (arguments.json) {
    nlohmann::ordered_json out = jsonEnvelope("boot", image.name);
    if (summaries.size() == 1) {
      out.update(bootJson(summaries[0]));
    } else {
      for (const BootSummary &summary : summaries) out["boots"].push_back(bootJson(summary));
    }
    std::cout << out.dump(2) << "\n";
  } else {
    for (size_t boot = 0; boot < summaries.size(); boot++) {
      if (summaries.size() > 1) {
        std::cout << (boot ? "\n" : "") << "=== Boot " << boot + 1 << " of " << summaries.size() << " ===\n";
      }
      const BootSummary &summary = summaries[boot];
      // The parser refuses --quiet together with --log, so the order of these tests never has to
      // settle a conflict.
      std::cout << (arguments.quiet ? bootOutcomeText(summary)
                    : arguments.log ? bootLogText(summary)
                                    : bootText(summary));
    }
  }
  // Pushes the results out before an exception below leads to an error message.
  std::cout.flush();
  // Firmware faults are checked first and have an exit status of their own. With several boots,
  // the first one that faulted is reported, and an unmatched --break is then not mentioned.
  for (const BootSummary &summary : summaries) {
    if (summary.fault)
      throw CommandFailure(kExitFirmwareFault, "the boot ended in a fault: " + summary.fault->headline());
  }
  // A name that matched nothing is probably mistyped, so it counts as a failure even though the
  // boot itself went through. The names are joined as "A, B".
  std::vector<std::string> unmatched = breaks.unmatched();
  if (!unmatched.empty()) {
    std::string names;
    for (const std::string &name : unmatched) names += (names.empty() ? "" : ", ") + name;
    throw std::runtime_error("--break " + names + ": the boot started no image of that name or GUID");
  }
}

}  // namespace

// Only declares the options; nothing is booted until CLI11 has parsed the command line and runs
// the callback at the end.
CLI::App *addBootCommand(CLI::App &app) {
  // The options refer to fields of this object after the function has returned. The callback's
  // copy of the shared pointer keeps it alive.
  auto arguments = std::make_shared<BootArguments>();
  CLI::App *command = app.add_subcommand("boot",
                                         "Boot a flash image or manifest (the built-in default board's demo image "
                                         "without one) and show what the firmware did");
  addFlashArgument(*command, arguments->flash);
  command->add_option("--boot-volume", arguments->boot_volume,
                      "Address of the boot firmware volume (default: the volume holding the PEI_CORE file)");
  command->add_option("--cmos", arguments->cmos,
                      "256-byte CMOS file: loaded before the boot (a fresh chip when missing), saved after it");
  command
      ->add_option("--boots", arguments->boots,
                   "Boots in a row, with an emulated power cycle before each: CMOS is kept, RAM and HOBs are not")
      ->check(CLI::Range(1u, 100u));
  std::vector<std::string> modes;
  // Taking the choices from the map that runBoot searches keeps the accepted names and the lookup
  // in step.
  for (const auto &[name, mode] : scenarios::bootModeNames()) modes.push_back(name);
  command
      ->add_option("--boot-mode", arguments->boot_mode,
                   "Boot mode the board asks the firmware for, through CMOS (default: whatever CMOS holds, on a "
                   "fresh chip a normal boot)")
      ->check(CLI::IsMember(modes));
  CLI::Option *address_width =
      command
          ->add_option(
              "--address-width", arguments->address_width,
              "Physical-address width the processor reports (CPUID 0x80000008; default: the manifest's, else this)")
          ->check(CLI::Range(32, 52))
          ->capture_default_str();
  command->add_flag("--no-1g-pages", arguments->no_1g_pages, "A processor without 1-GiB pages");
  command->add_option("--recovery-image", arguments->recovery_image,
                      "Image on the board's recovery medium (default: the demo's recovery volume with the demo "
                      "image, none with a FLASH file)");
  // expected(0, 1) makes the value optional, and the option without one means 1. Since 1 is also
  // the initial value, only the option's count shows whether it was given; the callback needs this
  // pointer for that.
  CLI::Option *capsule =
      command
          ->add_option("--capsule-pending", arguments->capsule_value,
                       "Signal a pending capsule update in CMOS before the boot: --capsule-pending[=VALUE], the "
                       "32-bit value (default 1) with the seen marker cleared")
          ->expected(0, 1)
          ->default_str("1");
  CLI::Option *json = command->add_flag("--json", arguments->json, "Print one JSON object instead of text");
  CLI::Option *log = command->add_flag(
      "--log", arguments->log,
      "Print the boot as a firmware's debug log: one line per event, then temporary RAM, HOBs and PEIMs not run");
  // Together with the exclusion on the log option below, this allows at most one of the three
  // output forms.
  command->add_flag("--quiet", arguments->quiet, "Print only how the boot ended, its POST codes and a fault")
      ->excludes(json)
      ->excludes(log);
  log->excludes(json);
  // expected(1) lets each --symbols take a single directory, so a FLASH argument after it is not
  // swallowed. TakeAll keeps the values of all repeats.
  command
      ->add_option("--symbols", arguments->symbols,
                   "Directory of modules' debug files, found by the identity their images carry (repeatable; "
                   "the sample modules' directory is always searched)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(CLI::ExistingDirectory);
  command
      ->add_option("--break", arguments->breaks,
                   "Under a debugger, stop just before the entry of the image of this user-interface name or "
                   "file GUID, with the image in place (repeatable; see --gdb-script)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command->add_flag("--break-entry", arguments->break_every_entry,
                    "Under a debugger, stop just before the entry of every image");
  command->add_option("--gdb-script", arguments->gdb_script,
                      "Also write a gdb script that loads every image's debug file where the boot put it and stops "
                      "where --break asks; run the same boot under gdb -x FILE");
  // Works like --capsule-pending: the value is optional, and the count decides whether garbage is
  // used at all.
  CLI::Option *garbage =
      command
          ->add_option("--garbage-ram", arguments->garbage_seed,
                       "RAM holds garbage at power-on, as a real board's does: --garbage-ram[=SEED], pseudo-random "
                       "bytes from SEED (default 1) instead of zeros")
          ->expected(0, 1)
          ->default_str("1");
  command->add_option("--report", arguments->report,
                      "Also write the boot (the last one with --boots) as one self-contained HTML page: timeline, "
                      "memory map and HOB list");
  command
      ->add_option("--time-limit", arguments->limits.cpu_seconds,
                   "Seconds of processor time the firmware may run before the boot is stopped; 0 for no bound")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  command
      ->add_option("--port-access-limit", arguments->limits.port_accesses,
                   "Port accesses the firmware may make before the boot is stopped; 0 for no bound")
      ->capture_default_str();
  // The counts are known only after parsing, so the three flags are derived here, before runBoot
  // reads them. The captured option pointers stay valid because the application owns the options.
  command->callback([arguments, capsule, address_width, garbage] {
    arguments->capsule_pending = capsule->count() != 0;
    arguments->garbage_ram = garbage->count() != 0;
    arguments->address_width_given = address_width->count() != 0;
    runBoot(*arguments);
  });
  return command;
}

}  // namespace peisim
