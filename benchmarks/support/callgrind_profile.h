// Where an operation's instructions go, by source file, and how often it
// called each function: one run of the program under callgrind with
// collection switched on only inside the operation, read back from
// callgrind's output file. Counting by source file tells the firmware's own
// instructions apart from the board's and from the modules' (which callgrind
// sees without a file).
#pragma once

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace bench {

struct CallgrindProfile {
  double total = 0;
  std::map<std::string, double> by_file;   // self instructions per source file
  std::map<std::string, double> calls_to;  // calls per callee name
};

namespace detail {

// callgrind compresses names: "(n) name" defines number n, "(n)" reuses it.
inline std::string expandName(std::map<std::string, std::string> &names, const std::string &text) {
  if (text.empty() || text[0] != '(') return text;
  size_t close = text.find(')');
  std::string id = text.substr(0, close + 1);
  if (close + 1 < text.size()) names[id] = text.substr(close + 2);
  return names[id];
}

}  // namespace detail

// Runs `self --count-one=OPERATION` under callgrind, collecting inside
// `routine` only, and reads its profile.
inline std::optional<CallgrindProfile> profileOperation(const std::string &self, const std::string &operation,
                                                        const std::string &routine) {
  std::string out = "/tmp/" + std::to_string(getpid()) + "." + operation + ".profile.callgrind";
  std::string command = "valgrind --tool=callgrind --collect-atstart=no --toggle-collect=" + routine +
                        " --callgrind-out-file=" + out + " " + self + " --count-one=" + operation + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  std::ifstream file(out);
  CallgrindProfile profile;
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> functions;
  std::string object_file;
  std::string inline_file;
  std::string callee;
  bool call_cost_next = false;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty()) continue;
    auto value = [&](size_t prefix) { return line.substr(prefix); };
    if (line.rfind("fl=", 0) == 0) {
      object_file = detail::expandName(files, value(3));
      inline_file.clear();
    } else if (line.rfind("fi=", 0) == 0 || line.rfind("fe=", 0) == 0) {
      inline_file = detail::expandName(files, value(3));
    } else if (line.rfind("fn=", 0) == 0) {
      detail::expandName(functions, value(3));
      inline_file.clear();
    } else if (line.rfind("cfl=", 0) == 0 || line.rfind("cfi=", 0) == 0) {
      detail::expandName(files, value(4));
    } else if (line.rfind("cfn=", 0) == 0) {
      callee = detail::expandName(functions, value(4));
    } else if (line.rfind("calls=", 0) == 0) {
      profile.calls_to[callee] += std::stod(value(6));
      call_cost_next = true;
    } else if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0) {
      profile.total = std::stod(line.substr(line.find(':') + 1));
    } else if (std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '+' || line[0] == '-' ||
               line[0] == '*') {
      // A cost line: position, then instructions. The one after calls= is
      // the call's inclusive cost, which the callee's own lines count.
      if (call_cost_next) {
        call_cost_next = false;
        continue;
      }
      std::istringstream fields(line);
      std::string position;
      double instructions = 0;
      if (fields >> position >> instructions) {
        profile.by_file[inline_file.empty() ? object_file : inline_file] += instructions;
      }
    }
  }
  std::remove(out.c_str());
  return profile;
}

// Instructions of the profile whose source file lies below one of the
// folders (paths relative to the source tree, such as "core/").
template <typename FOLDERS>
double instructionsIn(const CallgrindProfile &profile, const std::string &source_dir, const FOLDERS &folders) {
  double sum = 0;
  for (const auto &[file, instructions] : profile.by_file) {
    for (const std::string &folder : folders) {
      if (file.rfind(source_dir + "/" + folder, 0) == 0) sum += instructions;
    }
  }
  return sum;
}

// Calls to the functions whose names begin with Prefix (C++ names carry
// their parameter lists).
inline double callsTo(const CallgrindProfile &profile, const std::string &prefix) {
  double sum = 0;
  for (const auto &[name, calls] : profile.calls_to) {
    if (name.rfind(prefix, 0) == 0) sum += calls;
  }
  return sum;
}

}  // namespace bench
