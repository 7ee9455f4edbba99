// Instructions per operation, counted by valgrind's callgrind: before the
// benchmarks run, the program starts itself once per operation under
// callgrind with collection switched on only inside that operation's
// function (named like the operation, with C linkage and noinline), and
// reads the instruction total. Hardware counters are not available in the
// virtual machines this runs on.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace bench {

using Operation = std::function<void()>;
using Operations = std::map<std::string, Operation>;

inline std::map<std::string, double> &instructionCounts() {
  static std::map<std::string, double> counts;
  return counts;
}

// Runs `self` under callgrind for one call of the operation and reads the
// instruction total of the collected part. An operation named
// FUNCTION/CASE counts FUNCTION, run on one of its cases.
inline std::optional<double> countInstructions(const std::string &self, const std::string &operation) {
  std::string function = operation.substr(0, operation.find('/'));
  std::string file_name = operation;
  std::replace(file_name.begin(), file_name.end(), '/', '.');
  std::string out = "/tmp/" + std::to_string(getpid()) + "." + file_name + ".callgrind";
  std::string command = "valgrind --tool=callgrind --collect-atstart=no --toggle-collect=" + function +
                        " --callgrind-out-file=" + out + " " + self + " --count-one=" + operation + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  std::ifstream file(out);
  std::string line;
  std::optional<double> total;
  while (std::getline(file, line)) {
    if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0)
      total = std::stod(line.substr(line.find(':') + 1));
  }
  std::remove(out.c_str());
  return total;
}

// The benchmark's "instructions" counter, when callgrind counted the operation.
inline void setInstructions(benchmark::State &state, const std::string &operation) {
  auto found = instructionCounts().find(operation);
  if (found != instructionCounts().end()) state.counters["instructions"] = found->second;
}

// main of a benchmark program with counted operations. With --count-one=NAME
// (the child callgrind runs) it prepares, runs that operation once and
// exits; otherwise it counts every operation, then runs the benchmarks.
inline int runBenchmarks(int argc, char **argv, const char *program, const Operations &operations, void (*prepare)()) {
  for (int i = 1; i < argc; i++) {
    std::string argument = argv[i];
    if (argument.rfind("--count-one=", 0) != 0) continue;
    auto found = operations.find(argument.substr(12));
    if (found == operations.end()) return 2;
    prepare();
    found->second();
    return 0;
  }
  if (std::system("valgrind --version >/dev/null 2>&1") == 0) {
    for (const auto &entry : operations) {
      if (auto count = countInstructions(argv[0], entry.first)) instructionCounts()[entry.first] = *count;
    }
  } else {
    std::fprintf(stderr, "%s: valgrind not found, no instruction counts\n", program);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
