#include "tests/support/peisim_command.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <sstream>

namespace test {

std::string runPeisimCommand(AddCommand add, const std::string &name, const std::vector<std::string> &arguments) {
  CLI::App app;
  add(app);
  std::vector<std::string> argv = {"peisim", name};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<const char *> pointers;
  for (const std::string &argument : argv) pointers.push_back(argument.c_str());

  std::ostringstream captured;
  std::streambuf *old = std::cout.rdbuf(captured.rdbuf());
  try {
    app.parse(static_cast<int>(pointers.size()), pointers.data());
  } catch (...) {
    std::cout.rdbuf(old);
    throw;
  }
  std::cout.rdbuf(old);
  return captured.str();
}

std::string uniqueTempPath(const std::string &name) {
  static int counter = 0;
  std::string unique = "pei-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + name;
  return (std::filesystem::temp_directory_path() / unique).string();
}

}  // namespace test
