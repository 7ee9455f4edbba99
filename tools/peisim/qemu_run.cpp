/*
 * Boots a flash image in QEMU by way of an external script and turns the files that script leaves
 * behind into a result. runQemu writes the image into a temporary folder; runIn then starts the
 * script, waits for it and reads its results from the same folder. The folder is deleted when
 * runQemu returns, so all results are copied into memory first. The text in the outcome file
 * decides how the boot ended; the script's exit status is used only in the error message.
 */
#include "tools/peisim/qemu_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "board/board.h"
#include "image/bytes.h"
#include "image/hex_text.h"
#include "qemu/q35_platform.h"

extern char **environ;

namespace peisim {

namespace {

// A file that cannot be opened gives an empty string, not an error. runIn counts on this: a
// missing outcome file matches no known ending and leads to its exception.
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
    std::string pattern = (std::filesystem::temp_directory_path() / "peisim-qemu-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder for QEMU");
    path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    // The error_code overload reports a failed removal through its argument, so the destructor
    // does not throw.
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs the script with its output thrown away; the results are in its folder.
int runScript(const std::vector<std::string> &arguments) {
  // The pointers refer to the strings in `arguments`, which must outlive the spawn call; the null
  // pointer ends the list.
  std::vector<char *> argv;
  for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  int error = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number and does not promise to set errno.
  if (error != 0) throw std::runtime_error("cannot run " + arguments[0] + ": " + std::strerror(error));
  int status = 0;
  // A signal to this process can interrupt the wait, which is then simply repeated.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("lost track of " + arguments[0]);
  }
  // A script killed by a signal gets a status above 128, as in a shell: signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::string describe(const QemuBoot &boot) {
  switch (boot.end) {
    case QemuEnd::kDebugExit: {
      // exit_value must be set for this ending; runIn fills in both together.
      std::string text = "ended QEMU through the debug-exit device with " + image::hexText(*boot.exit_value, 2);
      if (boot.exit_value == Q35_EXIT_DXE_STUB_SUCCESS) text += " (the DXE stub's success)";
      if (boot.exit_value == Q35_EXIT_DXE_STUB_BAD_HOBS) text += " (the DXE stub found the HOB list malformed)";
      return text;
    }
    case QemuEnd::kHalted: return board::describe(board::BootEnd::kDeadLoop);
    case QemuEnd::kReset: return "reset the machine (or faulted with no way out)";
    case QemuEnd::kTimeout: return "still running when the time ran out";
  }
  return "unknown";
}

std::string runQemuScript() {
  // An empty variable counts as unset.
  if (const char *script = std::getenv("PEISIM_RUN_QEMU"); script != nullptr && *script != '\0') return script;
  return PEI_RUN_QEMU_SCRIPT;
}

namespace {

// Runs the script with its results in `folder`.
QemuBoot runIn(const TemporaryFolder &folder, const std::string &flash_path, unsigned timeout_seconds) {
  const std::string script = runQemuScript();
  int status =
      runScript({script, "--out", folder.path().string(), "--timeout", std::to_string(timeout_seconds), flash_path});
  std::string outcome = readText(folder.path() / "outcome");
  while (!outcome.empty() && (outcome.back() == '\n' || outcome.back() == '\r')) outcome.pop_back();

  QemuBoot boot;
  if (outcome.rfind("exit ", 0) == 0) {
    boot.end = QemuEnd::kDebugExit;
    // The decimal number follows the five characters of "exit ", so "exit 49" gives 49.
    boot.exit_value = static_cast<uint8_t>(std::stoul(outcome.substr(5)));
  } else if (outcome == "halted") {
    boot.end = QemuEnd::kHalted;
  } else if (outcome == "reset") {
    boot.end = QemuEnd::kReset;
  } else if (outcome == "timeout") {
    boot.end = QemuEnd::kTimeout;
  } else {
    std::string log = readText(folder.path() / "qemu.log");
    throw std::runtime_error(script + " could not boot " + flash_path + " (status " + std::to_string(status) + ")" +
                             (log.empty() ? std::string() : ": " + log));
  }
  image::Bytes codes = image::readFile((folder.path() / "post_codes.bin").string());
  boot.post_codes.assign(codes.begin(), codes.end());
  boot.serial_text = readText(folder.path() / "serial.txt");
  return boot;
}

}  // namespace

QemuBoot runQemu(image::ByteView flash, unsigned timeout_seconds) {
  TemporaryFolder folder;
  const std::string path = (folder.path() / "flash.bin").string();
  image::writeFile(path, flash);
  return runIn(folder, path, timeout_seconds);
}

}  // namespace peisim
