/*
 * Boots a flash image by running a script and reading the result files it leaves in a temporary
 * folder. `runQemu` makes the folder, writes the image there and calls `runIn`, which waits for
 * the script and then cuts the shared POST code and serial files into boots by the end offsets in
 * the `boots` file. The trace supplies each boot's recorded events, the memory map the machine's
 * RAM. The folder object must outlive all this reading, since its destructor removes the files.
 */
#include "scenarios/qemu_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "board/board.h"
#include "image/bytes.h"
#include "image/hex_text.h"
#include "qemu/q35_platform.h"

extern char **environ;

namespace scenarios {

namespace {

// A file that cannot be opened gives an empty string, not an error, so callers see missing and
// empty files alike.
std::string readText(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A folder of its own for one run, removed with the object.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    // mkdtemp replaces the X's in place, so the pattern must be a writable string, which
    // afterwards holds the folder's real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "peisim-qemu-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder for QEMU");
    path_ = pattern;
  }
  ~TemporaryFolder() {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs the script with its output thrown away; the results are in its folder.
int runScript(const std::vector<std::string> &arguments) {
  std::vector<char *> argv;
  // These pointers borrow the strings in `arguments`, which must stay unchanged until the spawn.
  // The null pointer after them ends the list.
  for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  // posix_spawn returns its error number instead of setting errno. It does not search PATH, so the
  // first argument must be a path.
  int error = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot run " + arguments[0] + ": " + std::strerror(error));
  int status = 0;
  // A signal can interrupt the wait, which then starts again; going on early would mean reading
  // results while the script still writes them.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("lost track of " + arguments[0]);
  }
  // A script ended by a signal gives 128 plus the signal's number, as shells do: signal 9 gives
  // 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::string describe(const QemuBoot &boot) {
  switch (boot.end) {
    // This end needs `exit_value` to be set, as `bootOf` does, because it is dereferenced without
    // a test.
    case QemuEnd::kDebugExit: {
      std::string text = "wrote " + image::hexText(*boot.exit_value, 2) + " to the debug-exit device";
      if (boot.exit_value == Q35_EXIT_DXE_STUB_SUCCESS) text += " (the DXE stub's success)";
      if (boot.exit_value == Q35_EXIT_DXE_STUB_BAD_HOBS) text += " (the DXE stub found the HOB list malformed)";
      return text;
    }
    case QemuEnd::kHalted: return board::describe(board::BootEnd::kDeadLoop);
    case QemuEnd::kReset: return "reset the machine (or faulted with no way out)";
    case QemuEnd::kPoweredOff: return "switched the machine off";
    case QemuEnd::kTimeout: return "still running when the time ran out";
  }
  return "unknown";
}

std::string runQemuScript() {
  if (const char *script = std::getenv("PEISIM_RUN_QEMU"); script != nullptr && *script != '\0') return script;
  return PEI_RUN_QEMU_SCRIPT;
}

// A line that starts with FlatView closes the view before it, and one that names the address space
// "memory" opens the wanted view, so ranges of other views are skipped. Within it only ranges of
// kind `ram` count.
std::vector<QemuRange> machineRam(const std::string &memory_tree) {
  // The flat view of the system address space begins with its address
  // spaces' names; its ranges are lines "FIRST-LAST (prio P, KIND): NAME".
  static const std::regex kRange(R"(^\s*([0-9a-f]+)-([0-9a-f]+) \(prio -?\d+, (\w+)\): (\S+))");
  std::vector<QemuRange> ram;
  bool in_system_view = false;
  std::istringstream lines(memory_tree);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("FlatView", 0) == 0) {
      in_system_view = false;
      continue;
    }
    if (line.find("AS \"memory\"") != std::string::npos) in_system_view = true;
    std::smatch match;
    if (!in_system_view || !std::regex_search(line, match, kRange) || match[3] != "ram") continue;
    const uint64_t first = std::stoull(match[1], nullptr, 16);
    const uint64_t last = std::stoull(match[2], nullptr, 16);
    // The last address is part of the range: 0 to 9ffff gives 0xa0000 bytes.
    ram.push_back({first, last - first + 1});
  }
  std::sort(ram.begin(), ram.end(), [](const QemuRange &a, const QemuRange &b) { return a.start < b.start; });
  std::vector<QemuRange> joined;
  for (const QemuRange &range : ram) {
    // Sorting has put neighbours side by side, so one pass joins them: 0xa0000 bytes at 0 and
    // 0x60000 at 0xa0000 become 0x100000 at 0. A gap starts a new range.
    if (!joined.empty() && joined.back().end() == range.start) {
      joined.back().size += range.size;
    } else {
      joined.push_back(range);
    }
  }
  return joined;
}

namespace {

// "exit 33" gives kDebugExit with the value 33. An "exit" without a number makes std::stoul throw
// std::invalid_argument, the same type as for an unknown word, so the caller handles both in one
// place.
QemuBoot bootOf(const std::string &outcome) {
  QemuBoot boot;
  if (outcome.rfind("exit ", 0) == 0) {
    boot.end = QemuEnd::kDebugExit;
    boot.exit_value = static_cast<uint8_t>(std::stoul(outcome.substr(5)));
  } else if (outcome == "halted") {
    boot.end = QemuEnd::kHalted;
  } else if (outcome == "reset") {
    boot.end = QemuEnd::kReset;
  } else if (outcome == "poweroff") {
    boot.end = QemuEnd::kPoweredOff;
  } else if (outcome == "timeout") {
    boot.end = QemuEnd::kTimeout;
  } else {
    throw std::invalid_argument(outcome);
  }
  return boot;
}

// Runs the script with its results in `folder`.
QemuRun runIn(const TemporaryFolder &folder, const std::string &flash_path, image::ByteView flash,
              const QemuOptions &options) {
  const std::string script = runQemuScript();
  std::vector<std::string> arguments = {script,
                                        "--out",
                                        folder.path().string(),
                                        "--timeout",
                                        std::to_string(options.timeout_seconds),
                                        "--memory",
                                        std::to_string(options.memory_mib),
                                        "--boots",
                                        std::to_string(options.boots)};
  for (const std::string &command : options.monitor_commands) arguments.insert(arguments.end(), {"--monitor", command});
  if (!options.trace_events.empty()) arguments.insert(arguments.end(), {"--trace", options.trace_events});
  if (options.gdb_port != 0) arguments.insert(arguments.end(), {"--gdb", std::to_string(options.gdb_port)});
  arguments.push_back(flash_path);
  // The status is not tested by itself: the result files decide whether the run counts, and the
  // status only goes into the error message.
  const int status = runScript(arguments);

  const auto failed = [&] {
    std::string log = readText(folder.path() / "qemu.log");
    return std::runtime_error(script + " could not boot " + flash_path + " (status " + std::to_string(status) + ")" +
                              (log.empty() ? std::string() : ": " + log));
  };
  const image::Bytes codes = image::readFile((folder.path() / "post_codes.bin").string());
  const std::string serial = readText(folder.path() / "serial.txt");
  QemuRun run;
  // Each line: where the boot's POST codes and serial text end, its outcome.
  std::istringstream lines(readText(folder.path() / "boots"));
  size_t codes_from = 0, serial_from = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    size_t codes_end = 0, serial_end = 0;
    std::string outcome;
    if (!(fields >> codes_end >> serial_end)) throw failed();
    // The rest of the line is read as a whole because an outcome such as "exit 33" contains a
    // space.
    std::getline(fields >> std::ws, outcome);
    // The offsets are running totals over all boots, so they may not go backwards or past the end
    // of their file; the slices below rely on that. Code ends of 3 and then 5 give the second boot
    // codes 3 and 4.
    if (codes_end < codes_from || codes_end > codes.size() || serial_end < serial_from || serial_end > serial.size())
      throw failed();
    QemuBoot boot;
    try {
      boot = bootOf(outcome);
    } catch (const std::invalid_argument &) {
      throw failed();
    }
    boot.post_codes.assign(codes.begin() + static_cast<ptrdiff_t>(codes_from),
                           codes.begin() + static_cast<ptrdiff_t>(codes_end));
    boot.serial_text = serial.substr(serial_from, serial_end - serial_from);
    run.boots.push_back(std::move(boot));
    codes_from = codes_end;
    serial_from = serial_end;
  }
  if (run.boots.empty()) throw failed();
  const std::string trace = readText(folder.path() / "trace.log");
  const std::vector<std::vector<QemuPortWrite>> writes = portWritesByBoot(trace);
  // The script's list and the reset requests in the trace split the boots independently, so their
  // counts can differ. A boot without a counterpart in the trace keeps an empty `recorded`.
  for (size_t index = 0; index < run.boots.size() && index < writes.size(); index++) {
    run.boots[index].recorded = decodeBootEvents(writes[index]);
  }
  run.machine_ram = machineRam(readText(folder.path() / "memory_map.txt"));
  run.monitor_text = readText(folder.path() / "monitor.txt");
  // The device writes are read above; the rest are the events asked for.
  std::istringstream traced(trace);
  for (std::string line; std::getline(traced, line);) {
    if (line.rfind("memory_region_ops_write ", 0) != 0) run.trace_text += line + "\n";
  }
  const image::Bytes after = image::readFile((folder.path() / "flash.bin").string());
  // The comparison below uses one index for both images, so their sizes must be equal.
  if (after.size() != flash.size()) throw failed();
  for (size_t at = 0; at < after.size(); at++) run.flash_bytes_changed += after[at] != flash[at];
  return run;
}

}  // namespace

QemuRun runQemu(image::ByteView flash, const QemuOptions &options) {
  TemporaryFolder folder;
  const std::string path = (folder.path() / "image.bin").string();
  image::writeFile(path, flash);
  return runIn(folder, path, flash, options);
}

}  // namespace scenarios
