// The dispatcher's cost on modules like real ones: one chain of PEIMs in
// which each waits for the one before it and installs a PPI of its own, of
// 16 to 256 PEIMs over as many volumes as 64 PEIMs a volume need, laid out
// in flash order (every link starts in the first pass), in reverse order
// (one link a pass) and in a random order (a fixed shuffle); 8 volumes of
// 64 idle PEIMs, which call no service, for the dispatcher's and loader's
// own cost per start; then the demo image's boot, for instructions per PEIM
// on the demo's modules and for the temporary RAM used before memory.
//
// Each benchmark reports the core's instructions per PEIM started: the
// instructions executed in the firmware's core/ sources and its memory
// routines (platform/base_lib) while the operation runs, counted by running this program once more under
// valgrind's callgrind (see README.md). Board code and the modules' own code
// are not counted. Without valgrind those counters are left out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "benchmarks/support/callgrind_profile.h"
#include "benchmarks/support/instruction_counts.h"
#include "board/board.h"
#include "board/memory_map.h"
#include "core/debug_events.h"
#include "core/dispatcher.h"
#include "core/pei_core_private.h"
#include "core/pei_main.h"
#include "image/volume.h"
#include "scenarios/demo_image.h"
#include "tools/peisim/model/boot_summary.h"

namespace {

constexpr uint32_t kFirstVolume = 0x54000000;
constexpr uint32_t kVolumeStride = 0x00100000;
// The core and the memory routines it calls; the platform's seam to the
// board (debug events, port I/O) counts as the board's.
const std::vector<std::string> kCoreFolders = {"core/", "platform/base_lib"};

// kIdle: no chain at all, PEIMs that wait for nothing and call no service,
// so that the core's instructions are the dispatcher's and loader's alone.
enum class Order { kFlash, kReverse, kRandom, kIdle };

const std::string &moduleDir() {
  static const std::string dir = [] {
    std::optional<std::string> found = scenarios::sampleModuleDir();
    if (!found) {
      std::fprintf(stderr, "dispatch_benchmark: built without the sample modules\n");
      std::exit(2);
    }
    return *found;
  }();
  return dir;
}

EFI_GUID linkName(uint32_t chain, uint32_t link) {
  return EFI_GUID{0xC4A10000u | chain, static_cast<UINT16>(link), 0x4C4B, {0x8E, 0x11, 0, 0, 0, 0, 0, 0x01}};
}

// Which link of its chain lies at each place in flash.
std::vector<uint32_t> linkOrder(uint32_t length, Order order) {
  std::vector<uint32_t> links(length);
  std::iota(links.begin(), links.end(), 0);
  if (order == Order::kReverse) std::reverse(links.begin(), links.end());
  // The same shuffle in every run.
  if (order == Order::kRandom) std::shuffle(links.begin(), links.end(), std::mt19937(26));
  return links;
}

// Volumes of chain links, `chains` chains of `length` links each, the links
// of a volume spread evenly over as few volumes as hold them. Every link
// waits for its predecessor in the chain.
struct ChainImage {
  std::vector<image::Bytes> volumes;
  uint32_t peims = 0;

  ChainImage(uint32_t chains, uint32_t length, Order order) {
    std::vector<scenarios::ModuleFile> modules;
    peims = chains * length;
    const uint32_t volume_count = (peims + PEI_CORE_MAX_PEIM_PER_FV - 1) / PEI_CORE_MAX_PEIM_PER_FV;
    const uint32_t per_volume = (peims + volume_count - 1) / volume_count;
    const std::vector<uint32_t> links = linkOrder(length, order);
    image::Volume volume;
    auto flush = [&] {
      volumes.push_back(
          image::buildVolume(volume, kFirstVolume + kVolumeStride * static_cast<uint32_t>(volumes.size())));
      volume.files.clear();
    };
    for (uint32_t chain = 0; chain < chains; chain++) {
      for (uint32_t link : links) {
        std::string depex = link == 0 || order == Order::kIdle ? "" : scenarios::pushDepex(linkName(chain, link - 1));
        const char *module = order == Order::kIdle ? "idle" : "chain_link";
        volume.files.push_back(scenarios::moduleFile({linkName(chain, link), module, "ChainLink", EFI_FV_FILETYPE_PEIM,
                                                      scenarios::Form::kTe, depex.empty() ? nullptr : depex.c_str()},
                                                     moduleDir(), modules));
        if (volume.files.size() == per_volume) flush();
      }
    }
    if (!volume.files.empty()) flush();
  }
};

struct DispatchRun {
  int passes = 0;
  int started = 0;
};

DispatchRun countEvents(const board::BootReport &report) {
  DispatchRun run;
  for (const board::DebugEvent &event : report.debug_events) {
    run.passes += event.event == PEI_DEBUG_EVENT_PASS_STARTED;
    run.started += event.event == PEI_DEBUG_EVENT_PEIM_STARTED;
  }
  return run;
}

// A core as its first entry leaves it before the hook list, with the chain
// volumes in its dispatch table, ready for the dispatcher.
struct PreparedCore {
  PEI_CORE_PRIVATE *core;
  const EFI_SEC_PEI_HAND_OFF *hand_off;
};

PreparedCore prepareCore(const ChainImage &chains) {
  board::Board &board = board::Board::instance();
  board.powerCycle();
  for (size_t i = 0; i < chains.volumes.size(); i++) {
    std::memcpy(reinterpret_cast<void *>(uintptr_t{kFirstVolume + kVolumeStride * i}), chains.volumes[i].data(),
                chains.volumes[i].size());
  }
  board::SecLayout layout{.boot_volume = kFirstVolume, .boot_volume_size = chains.volumes[0].size()};
  board::BareCore bare = board.prepareBareCore(layout);
  PeiInitializeCore(bare.core, bare.hand_off, nullptr);
  for (size_t i = 1; i < chains.volumes.size(); i++) {
    bare.core->Fv[i].FvHeader = reinterpret_cast<EFI_PEI_FV_HANDLE>(uintptr_t{kFirstVolume + kVolumeStride * i});
  }
  bare.core->FvCount = static_cast<uint32_t>(chains.volumes.size());
  board.forgetRecords();
  return {bare.core, bare.hand_off};
}

board::BootReport dispatchChains(const PreparedCore &prepared) {
  return board::Board::instance().runAsFirmware([&] { PeiDispatcher(prepared.hand_off, prepared.core); });
}

// Each fixture is built once, at its first use.
template <uint32_t CHAINS, uint32_t LENGTH, Order ORDER>
const ChainImage &chainImage() {
  static const ChainImage image(CHAINS, LENGTH, ORDER);
  return image;
}

scenarios::DemoImage &demoImage() {
  static scenarios::DemoImage demo = scenarios::buildDemoImage(moduleDir());
  return demo;
}

board::BootOptions demoOptions() {
  board::BootOptions options;
  options.boot_volume = static_cast<uint32_t>(demoImage().boot_volume);
  return options;
}

}  // namespace

// The measured routines, with C names so callgrind can switch on exactly them.
extern "C" __attribute__((noinline)) void MeasuredChainDispatch(const PreparedCore *prepared) {
  benchmark::DoNotOptimize(dispatchChains(*prepared));
}
extern "C" __attribute__((noinline)) void MeasuredDemoBoot(const board::BootOptions *options) {
  benchmark::DoNotOptimize(board::Board::instance().boot(*options));
}

namespace {

struct Scenario {
  const char *benchmark;
  const char *operation;
  const ChainImage &(*image)();
};

// One chain of each length in each order; the growth benchmarks read these.
#define CHAIN_SCENARIO(ORDER, NAME, LENGTH) \
  { "BM_Chain/" NAME "/" #LENGTH, "Chain" NAME #LENGTH, chainImage<1, LENGTH, Order::ORDER> }
#define CHAIN_LENGTHS(ORDER, NAME)                                                                   \
  CHAIN_SCENARIO(ORDER, NAME, 16), CHAIN_SCENARIO(ORDER, NAME, 32), CHAIN_SCENARIO(ORDER, NAME, 64), \
      CHAIN_SCENARIO(ORDER, NAME, 128), CHAIN_SCENARIO(ORDER, NAME, 256)

const Scenario kScenarios[] = {
    CHAIN_LENGTHS(kFlash, "flash"),
    CHAIN_LENGTHS(kReverse, "reverse"),
    CHAIN_LENGTHS(kRandom, "random"),
    {"BM_IdlePeims/8x64", "IdlePeims", chainImage<8, 64, Order::kIdle>},
};

// Core instructions and depex evaluations of each operation, from callgrind.
struct Counted {
  double core_instructions = 0;
  double depex_evaluations = 0;
};
std::map<std::string, Counted> &counted() {
  static std::map<std::string, Counted> counts;
  return counts;
}

// What the callgrind child runs for each operation: the fixture is made
// outside the measured routine.
bench::Operations operations() {
  bench::Operations all;
  for (const Scenario &scenario : kScenarios) {
    all[scenario.operation] = [&scenario] {
      PreparedCore core = prepareCore(scenario.image());
      MeasuredChainDispatch(&core);
    };
  }
  all["DemoBoot"] = [] {
    board::Board::instance().loadFlash(demoImage().flash);
    board::BootOptions options = demoOptions();
    MeasuredDemoBoot(&options);
  };
  return all;
}

// The routine callgrind counts in, for an operation.
const char *measuredRoutine(const std::string &operation) {
  return operation == "DemoBoot" ? "MeasuredDemoBoot" : "MeasuredChainDispatch";
}

void setCounters(benchmark::State &state, const std::string &operation, int started) {
  auto found = counted().find(operation);
  if (found == counted().end()) return;
  state.counters["core_instructions"] = found->second.core_instructions;
  state.counters["core_instructions_per_peim"] = found->second.core_instructions / started;
  if (found->second.depex_evaluations > 0) state.counters["depex_evaluations"] = found->second.depex_evaluations;
}

void BM_Chains(benchmark::State &state, const Scenario *scenario) {
  const ChainImage &image = scenario->image();
  DispatchRun run;
  for (auto _ : state) {
    state.PauseTiming();
    PreparedCore core = prepareCore(image);
    state.ResumeTiming();
    board::BootReport report = dispatchChains(core);
    state.PauseTiming();
    run = countEvents(report);
    state.ResumeTiming();
  }
  state.counters["peims"] = image.peims;
  state.counters["started"] = run.started;
  state.counters["passes"] = run.passes;
  setCounters(state, scenario->operation, run.started);
}

// How the total core cost of a chain grows with its length in one order:
// the exponent of log(cost) over log(length), from 16 to 256 PEIMs and over
// the last doubling, 128 to 256. 1 is linear.
void BM_ChainGrowth(benchmark::State &state, const char *order) {
  for (auto _ : state) benchmark::DoNotOptimize(counted().size());
  auto cost = [&](int length) -> std::optional<double> {
    auto found = counted().find(std::string("Chain") + order + std::to_string(length));
    if (found == counted().end()) return std::nullopt;
    return found->second.core_instructions;
  };
  std::optional<double> c16 = cost(16), c128 = cost(128), c256 = cost(256);
  if (!c16 || !c128 || !c256) return;
  state.counters["exponent"] = std::log(*c256 / *c16) / std::log(16.0);
  state.counters["exponent_128_256"] = std::log(*c256 / *c128) / std::log(2.0);
}

void BM_DemoBoot(benchmark::State &state) {
  board::Board &board = board::Board::instance();
  board.loadFlash(demoImage().flash);
  board::BootOptions options = demoOptions();
  board::BootReport report;
  for (auto _ : state) report = board.boot(options);
  peisim::BootSummary summary = peisim::inspectBoot(report, {.modules = demoImage().modules});
  DispatchRun run = countEvents(report);
  state.counters["started"] = run.started;
  state.counters["passes"] = run.passes;
  state.counters["stack_bytes"] = report.stack_used;
  state.counters["hob_bytes"] = summary.temp_hob_bytes;
  state.counters["temp_ram_bytes"] = report.stack_used + summary.temp_hob_bytes;
  setCounters(state, "DemoBoot", run.started);
}

void registerBenchmarks() {
  for (const Scenario &scenario : kScenarios) {
    benchmark::RegisterBenchmark(scenario.benchmark, BM_Chains, &scenario)->Unit(benchmark::kMillisecond);
  }
  for (const char *order : {"reverse", "random"}) {
    benchmark::RegisterBenchmark((std::string("BM_ChainGrowth/") + order).c_str(), BM_ChainGrowth, order)
        ->Iterations(1);
  }
  benchmark::RegisterBenchmark("BM_DemoBoot", BM_DemoBoot)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char **argv) {
  bool counting_one = false;
  for (int i = 1; i < argc; i++) counting_one |= std::strncmp(argv[i], "--count-one=", 12) == 0;
  const bench::Operations kOperations = operations();
  if (!counting_one && std::system("valgrind --version >/dev/null 2>&1") == 0) {
    for (const auto &entry : kOperations) {
      std::optional<bench::CallgrindProfile> profile =
          bench::profileOperation(argv[0], entry.first, measuredRoutine(entry.first));
      if (!profile) continue;
      counted()[entry.first] = {bench::instructionsIn(*profile, PEI_SOURCE_DIR, kCoreFolders),
                                bench::callsTo(*profile, "PeiEvaluateDepex(")};
    }
  }
  registerBenchmarks();
  // Instruction counts are taken above; runBenchmarks only runs the benchmarks now.
  return bench::runBenchmarks(argc, argv, "dispatch_benchmark", counting_one ? kOperations : bench::Operations{},
                              [] {});
}
