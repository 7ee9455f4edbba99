/*
 * Runs addr2line once for all the addresses and pairs its output with them by position. The
 * addresses go in as hexadecimal arguments, the output is read back through a pipe, and an address
 * without a usable file and line is left out of the map.
 */
#include "tools/peisim/model/source_lines.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

extern char **environ;

namespace peisim {

namespace {

// Runs the program with the arguments, no shell between, and returns what it
// printed; empty when it cannot run.
std::string runAndRead(std::vector<std::string> arguments) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // These pointers reach into the argument strings, which therefore must stay unchanged until the
  // spawn.
  std::vector<char *> argv;
  for (std::string &argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to be closed before reading, or the read loop would never see the
  // end of the output.
  close(pipe_ends[1]);
  std::string out;
  if (error == 0) {
    char buffer[4096];
    // Read to the end before waiting: a child that fills the pipe blocks until someone reads, so
    // waiting first could hang both.
    for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof(buffer))) > 0;) out.append(buffer, got);
    int status = 0;
    waitpid(child, &status, 0);
  }
  close(pipe_ends[0]);
  return out;
}

// Modules are built with their source and build folders mapped to "." and
// "build", which addr2line joins into "build/peims/./peims/x.c".
std::string tidy(const std::string &path) {
  // Cuts after the last "/./": in "build/peims/./peims/x.c" it is at 11, so the text from 14 on,
  // "peims/x.c", remains.
  size_t dot = path.rfind("/./");
  return dot == std::string::npos ? path : path.substr(dot + 3);
}

}  // namespace

std::map<uint64_t, SourceLine> sourceLines(const std::string &file, DebugFormat format,
                                           const std::vector<uint64_t> &addresses) {
  std::map<uint64_t, SourceLine> lines;
  // Without addresses on its command line addr2line would read them from standard input, so it is
  // not started.
  if (addresses.empty()) return lines;
  std::vector<std::string> arguments = {format == DebugFormat::kPe ? "x86_64-w64-mingw32-addr2line" : "addr2line", "-f",
                                        "-C", "-e", file};
  for (uint64_t address : addresses) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(address));
    arguments.push_back(text);
  }
  // Two lines an address: the function, then file:line ("??" when unknown).
  std::istringstream out(runAndRead(arguments));
  // Same order as the arguments, two lines each; output that stops early ends the loop and keeps
  // what was found.
  for (uint64_t address : addresses) {
    std::string function, place;
    if (!std::getline(out, function) || !std::getline(out, place)) break;
    size_t colon = place.rfind(':');
    if (place.rfind("??", 0) == 0 || colon == std::string::npos) continue;
    SourceLine line{function == "??" ? "" : function, tidy(place.substr(0, colon)), 0};
    // Parsing stops at the first non-digit, so "x.c:42 (discriminator 3)" gives 42, and "x.c:?"
    // gives 0, which is dropped below.
    line.line = static_cast<unsigned>(std::strtoul(place.c_str() + colon + 1, nullptr, 10));
    if (line.line == 0) continue;
    lines[address] = line;
  }
  return lines;
}

}  // namespace peisim
