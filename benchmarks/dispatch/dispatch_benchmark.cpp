// The dispatcher's cost: chains of PEIMs that each wait for the one before
// them in the chain, laid out in flash order (every link starts in the first
// pass) and in reverse order (one link a pass), over 8 volumes of 64 PEIMs,
// and one reverse chain of 10 and of 100 PEIMs for the growth; 8 volumes of
// 64 idle PEIMs, which call no service, for the dispatcher's and loader's
// own cost per start; then the
// demo image's boot, for instructions per PEIM on real modules and for the
// temporary RAM used before memory.
//
// Each benchmark reports the core's instructions per PEIM started: the
// instructions executed in the firmware's core/ sources and its memory
// routines (platform/base_lib) while the operation runs, counted by running this program once more under
// valgrind's callgrind (see README.md). Board code and the modules' own code
// are not counted. Without valgrind those counters are left out.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
enum class Order { kFlash, kReverse, kIdle };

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

// Volumes of chain links. Every chain spans `length` PEIMs; a chain whose
// links run in reverse order waits for the one after it in flash.
struct ChainImage {
  std::vector<image::Bytes> volumes;
  uint32_t peims = 0;

  ChainImage(uint32_t chains, uint32_t length, Order order) {
    std::vector<scenarios::ModuleFile> modules;
    peims = chains * length;
    const uint32_t per_volume = length <= PEI_CORE_MAX_PEIM_PER_FV ? length : (length + 1) / 2;
    image::Volume volume;
    auto flush = [&] {
      volumes.push_back(
          image::buildVolume(volume, kFirstVolume + kVolumeStride * static_cast<uint32_t>(volumes.size())));
      volume.files.clear();
    };
    for (uint32_t chain = 0; chain < chains; chain++) {
      for (uint32_t position = 0; position < length; position++) {
        // The link at `position` in flash waits for its predecessor in the chain.
        uint32_t link = order == Order::kFlash ? position : length - 1 - position;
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
constexpr auto flashOrderChains = chainImage<8, 64, Order::kFlash>;
constexpr auto reverseOrderChains = chainImage<8, 64, Order::kReverse>;
constexpr auto idlePeims = chainImage<8, 64, Order::kIdle>;
constexpr auto reverseChain10 = chainImage<1, 10, Order::kReverse>;
constexpr auto reverseChain100 = chainImage<1, 100, Order::kReverse>;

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

const Scenario kScenarios[] = {
    {"BM_FlashOrderChains/8x64", "FlashOrderChains", flashOrderChains},
    {"BM_ReverseOrderChains/8x64", "ReverseOrderChains", reverseOrderChains},
    {"BM_IdlePeims/8x64", "IdlePeims", idlePeims},
    {"BM_ReverseChain/10", "ReverseChain10", reverseChain10},
    {"BM_ReverseChain/100", "ReverseChain100", reverseChain100},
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
template <const ChainImage &(*IMAGE)()>
void countChainDispatch() {
  PreparedCore core = prepareCore(IMAGE());
  MeasuredChainDispatch(&core);
}

const bench::Operations kOperations = {
    {"FlashOrderChains", countChainDispatch<flashOrderChains>},
    {"ReverseOrderChains", countChainDispatch<reverseOrderChains>},
    {"IdlePeims", countChainDispatch<idlePeims>},
    {"ReverseChain10", countChainDispatch<reverseChain10>},
    {"ReverseChain100", countChainDispatch<reverseChain100>},
    {"DemoBoot",
     [] {
       board::Board::instance().loadFlash(demoImage().flash);
       board::BootOptions options = demoOptions();
       MeasuredDemoBoot(&options);
     }},
};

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

// The reverse chain's growth from 10 to 100 PEIMs: the exponent of the
// total core cost, log(cost100 / cost10) / log(10).
void BM_ReverseChainGrowth(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(counted().size());
  auto small = counted().find("ReverseChain10");
  auto large = counted().find("ReverseChain100");
  if (small == counted().end() || large == counted().end()) return;
  state.counters["exponent"] =
      std::log(large->second.core_instructions / small->second.core_instructions) / std::log(10.0);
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
  benchmark::RegisterBenchmark("BM_ReverseChainGrowth", BM_ReverseChainGrowth)->Iterations(1);
  benchmark::RegisterBenchmark("BM_DemoBoot", BM_DemoBoot)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char **argv) {
  bool counting_one = false;
  for (int i = 1; i < argc; i++) counting_one |= std::strncmp(argv[i], "--count-one=", 12) == 0;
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
