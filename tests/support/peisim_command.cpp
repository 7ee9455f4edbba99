/*
 * Runs commands for tests in two ways: inside the process, by parsing into a fresh CLI app while
 * std::cout writes to a string, and as a child process through the shell. Redirecting std::cout
 * affects the whole process, so output from other threads would be captured too.
 */
#include "tests/support/peisim_command.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>

namespace test {

std::string runPeisimCommand(AddCommand add, const std::string &name, const std::vector<std::string> &arguments,
                             std::string *failure) {
  CLI::App app;
  add(app);
  std::vector<std::string> argv = {"peisim", name};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // These point into the strings of argv, which must stay unchanged until parsing is done.
  std::vector<const char *> pointers;
  for (const std::string &argument : argv) pointers.push_back(argument.c_str());

  std::ostringstream captured;
  // Every way out puts the old buffer back before captured is destroyed; otherwise std::cout would
  // be left writing to a dead buffer.
  std::streambuf *old = std::cout.rdbuf(captured.rdbuf());
  try {
    app.parse(static_cast<int>(pointers.size()), pointers.data());
  } catch (const std::exception &error) {
    std::cout.rdbuf(old);
    if (failure == nullptr) throw;
    *failure = error.what();
    return captured.str();
  } catch (...) {
    std::cout.rdbuf(old);
    throw;
  }
  std::cout.rdbuf(old);
  if (failure != nullptr) failure->clear();
  return captured.str();
}

std::string runPeisimCommand(AddCommand add, const std::string &name, const std::vector<std::string> &arguments) {
  return runPeisimCommand(add, name, arguments, nullptr);
}

ProgramRun runProgram(const std::string &program, const std::string &arguments) {
  // The shell splits this line, so an argument containing spaces must bring its own quotes.
  std::string command = program + " " + arguments + " 2>/dev/null";
  FILE *pipe = popen(command.c_str(), "r");
  ProgramRun run;
  if (pipe == nullptr) return run;
  std::array<char, 4096> chunk;
  size_t got;
  while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) run.output.append(chunk.data(), got);
  int status = pclose(pipe);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

bool programInstalled(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::string directories = path == nullptr ? "" : path;
  // With <=, an empty last entry is looked at too; an empty entry makes the path relative, meaning
  // the current directory.
  for (size_t begin = 0; begin <= directories.size();) {
    size_t end = directories.find(':', begin);
    if (end == std::string::npos) end = directories.size();
    if (std::filesystem::exists(std::filesystem::path(directories.substr(begin, end - begin)) / name)) return true;
    begin = end + 1;
  }
  return false;
}

std::string uniqueTempPath(const std::string &name) {
  // The process id separates concurrent test processes, the counter separates calls within one.
  // Nothing is created at the path.
  static int counter = 0;
  std::string unique = "pei-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + name;
  return (std::filesystem::temp_directory_path() / unique).string();
}

}  // namespace test
