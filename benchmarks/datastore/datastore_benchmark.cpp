// GetData of the data store on the board, over a DVAR store of 2,000 items
// (one byte each, numeric ids 0x5000 to 0x57CF in the platform namespace):
// an item near the end of the store, and an item only the built-in defaults
// table holds, which the store answers after walking every DVAR record.
//
// Besides time, each benchmark reports "instructions" for one call, counted
// under callgrind (see README.md). Without valgrind the counter is left out.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "benchmarks/support/instruction_counts.h"
#include "board/board.h"
#include "core/pei_core_private.h"
#include "image/dvar/dvar_log.h"
#include "image/flash.h"
#include "platform/cpu_io.h"
#include "platform/platform_data.h"
#include "variables/data_store.h"

namespace {

constexpr EFI_GUID kPlatform = PLATFORM_DATA_NAMESPACE_GUID;
constexpr EFI_GUID kStoreGuid = PEI_DATA_STORE_PPI_GUID;
constexpr uint32_t kFirstKey = 0x5000;
constexpr uint32_t kRecords = 2000;
constexpr uint32_t kNearTheEnd = kFirstKey + kRecords - 2;
constexpr uint32_t kDefaultOnly = 0x4010;  // one byte in the defaults table, no DVAR record

// The board with the store as hook list A leaves it: CMOS trusted (item 2
// 0xA5), so the DVAR store answers before the defaults.
struct Store {
  const EFI_PEI_SERVICES **services = nullptr;
  const PEI_DATA_STORE_PPI *ppi = nullptr;

  Store() {
    image::DvarLog log;
    for (uint32_t i = 0; i < kRecords; i++) {
      log.add({.guid = kPlatform, .id = kFirstKey + i, .data = {static_cast<uint8_t>(i)}});
    }
    image::FlashImage flash;
    image::placeDvarCopies(flash, image::buildDvarCopy(log));
    board::Board &board = board::Board::instance();
    board.loadFlash(flash.bytes());
    board.cmos().restoreFactoryState();
    std::array<uint8_t, 256> cmos = board.cmos().contents();
    cmos[0x6F] = CMOS_ITEM_UNTOUCHED;
    board.cmos().loadContents(cmos);
    board.powerCycle();
    services = PeiServicesOf(board.prepareBareCore().core);
    (void)CpuIoPreMemoryHook(nullptr, services);
    (void)PublishPlatformData(nullptr, services);
    void *located = nullptr;
    if (DataStoreInit(nullptr, services) != EFI_SUCCESS ||
        (*services)->LocatePpi(services, &kStoreGuid, 0, nullptr, &located) != EFI_SUCCESS) {
      std::fprintf(stderr, "datastore_benchmark: the data store did not start\n");
      std::exit(2);
    }
    ppi = static_cast<const PEI_DATA_STORE_PPI *>(located);
  }
};

Store &store() {
  static Store instance;
  return instance;
}

EFI_STATUS getData(uint32_t key) {
  uint8_t data[4];
  UINTN size = sizeof(data);
  EFI_STATUS status = store().ppi->GetData(store().services, key, &kPlatform, &size, data);
  benchmark::DoNotOptimize(data);
  return status;
}

}  // namespace

// The measured operations, with C names so callgrind can switch on exactly them.
extern "C" __attribute__((noinline)) EFI_STATUS MeasuredGetDataNearTheEnd() { return getData(kNearTheEnd); }
extern "C" __attribute__((noinline)) EFI_STATUS MeasuredGetDataDefaultOnly() { return getData(kDefaultOnly); }

namespace {

const bench::Operations kOperations = {
    {"MeasuredGetDataNearTheEnd", [] { benchmark::DoNotOptimize(MeasuredGetDataNearTheEnd()); }},
    {"MeasuredGetDataDefaultOnly", [] { benchmark::DoNotOptimize(MeasuredGetDataDefaultOnly()); }},
};

void BM_GetDataNearTheEndOfTheDvarStore(benchmark::State &state) {
  store();
  for (auto _ : state) {
    if (MeasuredGetDataNearTheEnd() != EFI_SUCCESS) state.SkipWithError("not found");
  }
  bench::setInstructions(state, "MeasuredGetDataNearTheEnd");
}
BENCHMARK(BM_GetDataNearTheEndOfTheDvarStore);

void BM_GetDataOnlyInTheDefaultsTable(benchmark::State &state) {
  store();
  for (auto _ : state) {
    if (MeasuredGetDataDefaultOnly() != EFI_SUCCESS) state.SkipWithError("not found");
  }
  bench::setInstructions(state, "MeasuredGetDataDefaultOnly");
}
BENCHMARK(BM_GetDataOnlyInTheDefaultsTable);

}  // namespace

int main(int argc, char **argv) {
  return bench::runBenchmarks(argc, argv, "datastore_benchmark", kOperations, [] { store(); });
}
