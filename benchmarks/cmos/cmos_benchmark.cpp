// The CMOS owners' start-up work on the board, each from a fresh bare core
// with CPU I/O and the platform data HOBs in place:
// - the CMOS manager's pre-memory hook on a first boot (no variable
//   service, so no "MonotonicCounter"): the record made and judged, the
//   defaults loaded into the managed range, its address stored, installed;
// - one token write of the manager (0x8448, register 0x89) on a good chip;
// - the data store's start with a damaged check byte: the reload from the
//   built-in defaults over the store's own CMOS, and its error report kept
//   for the status code PPI.
//
// Besides time, each benchmark reports "instructions" for one call, counted
// under callgrind (see README.md). Without valgrind the counter is left out.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "benchmarks/support/instruction_counts.h"
#include "board/board.h"
#include "cmos/cmos_manager.h"
#include "core/pei_core_private.h"
#include "image/dvar/dvar_log.h"
#include "image/flash.h"
#include "platform/cpu_io.h"
#include "platform/platform_data.h"
#include "variables/data_store.h"

namespace {

constexpr EFI_GUID kManagerGuid = CMOS_MANAGER_PPI_GUID;

// A fresh core over a chip whose check byte is Check.
const EFI_PEI_SERVICES **freshCore(uint8_t check) {
  static const image::Bytes flash = [] {
    image::FlashImage image;
    image::placeDvarCopies(image, image::buildDvarCopy(image::DvarLog{}));
    return image.bytes();
  }();
  board::Board &board = board::Board::instance();
  board.loadFlash(flash);
  board.restoreFactoryClock();
  std::array<uint8_t, 256> cmos = board.cmos().contents();
  cmos[0x6F] = check;
  board.cmos().loadContents(cmos);
  board.powerCycle();
  const EFI_PEI_SERVICES **services = PeiServicesOf(board.prepareBareCore().core);
  (void)CpuIoPreMemoryHook(nullptr, services);
  (void)PublishPlatformData(nullptr, services);
  return services;
}

const EFI_PEI_SERVICES **gServices = nullptr;
CMOS_MANAGER_PPI *gManager = nullptr;

void prepareManagerHook() { gServices = freshCore(CMOS_ITEM_GOOD); }

void prepareTokenWrite() {
  gServices = freshCore(CMOS_ITEM_GOOD);
  void *located = nullptr;
  if (CmosManagerPreMemoryHook(nullptr, gServices) != EFI_SUCCESS ||
      (*gServices)->LocatePpi(gServices, &kManagerGuid, 0, nullptr, &located) != EFI_SUCCESS) {
    std::fprintf(stderr, "cmos_benchmark: the manager did not start\n");
    std::exit(2);
  }
  gManager = static_cast<CMOS_MANAGER_PPI *>(located);
}

void prepareReload() { gServices = freshCore(0x13); }

}  // namespace

// The measured operations, with C names so callgrind can switch on exactly them.
extern "C" __attribute__((noinline)) EFI_STATUS MeasuredManagerPreMemoryHook() {
  return CmosManagerPreMemoryHook(nullptr, gServices);
}
extern "C" __attribute__((noinline)) EFI_STATUS MeasuredTokenWrite() { return gManager->Write(gManager, 0x8448, 0x5A); }
extern "C" __attribute__((noinline)) EFI_STATUS MeasuredDataStoreReload() { return DataStoreInit(nullptr, gServices); }

namespace {

const bench::Operations kOperations = {
    {"MeasuredManagerPreMemoryHook",
     [] {
       prepareManagerHook();
       benchmark::DoNotOptimize(MeasuredManagerPreMemoryHook());
     }},
    {"MeasuredTokenWrite",
     [] {
       prepareTokenWrite();
       benchmark::DoNotOptimize(MeasuredTokenWrite());
     }},
    {"MeasuredDataStoreReload",
     [] {
       prepareReload();
       benchmark::DoNotOptimize(MeasuredDataStoreReload());
     }},
};

template <EFI_STATUS (*MEASURED)(), void (*PREPARE)()>
void run(benchmark::State &state, const char *name) {
  for (auto _ : state) {
    state.PauseTiming();
    PREPARE();
    state.ResumeTiming();
    if (MEASURED() != EFI_SUCCESS) state.SkipWithError("failed");
  }
  bench::setInstructions(state, name);
}

void BM_ManagerPreMemoryHookOnAFirstBoot(benchmark::State &state) {
  run<MeasuredManagerPreMemoryHook, prepareManagerHook>(state, "MeasuredManagerPreMemoryHook");
}
BENCHMARK(BM_ManagerPreMemoryHookOnAFirstBoot);

void BM_ManagerTokenWrite(benchmark::State &state) {
  prepareTokenWrite();
  for (auto _ : state) {
    if (MeasuredTokenWrite() != EFI_SUCCESS) state.SkipWithError("failed");
  }
  bench::setInstructions(state, "MeasuredTokenWrite");
}
BENCHMARK(BM_ManagerTokenWrite);

void BM_DataStoreStartWithAReload(benchmark::State &state) {
  run<MeasuredDataStoreReload, prepareReload>(state, "MeasuredDataStoreReload");
}
BENCHMARK(BM_DataStoreStartWithAReload);

}  // namespace

int main(int argc, char **argv) {
  return bench::runBenchmarks(argc, argv, "cmos_benchmark", kOperations, [] {});
}
