// The variable store over a 1,000-variable NVRAM copy and a 500-variable
// "StdDefaults" set (half of whose names NVRAM also holds): one GetVariable
// near the end of NVRAM, and a whole NextVariableName enumeration over both.
//
// Besides time, each benchmark reports "instructions": the instructions one
// operation executes, counted by running this program once more under
// valgrind's callgrind with collection switched on only inside that
// operation (see README.md). Without valgrind the counter is left out.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "benchmarks/support/instruction_counts.h"
#include "image/nvram/nvar_log.h"
#include "image/nvram/nvram_copy.h"
#include "variables/nvram_store.h"

namespace {

constexpr EFI_GUID kVendor = EFI_GUID_INIT(0x3C0FFEE0, 0x1111, 0x2222, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);
constexpr EFI_GUID kDefaultsGuid = DEFAULTS_VARIABLE_GUID;
constexpr int kNvramVariables = 1000;
constexpr int kDefaultVariables = 500;

std::u16string variableName(const char *prefix, int index) {
  char text[32];
  std::snprintf(text, sizeof(text), "%s%04d", prefix, index);
  return image::ucs2(text);
}

// The two stores, laid out once and described as NvramPeiInit would.
struct Stores {
  image::Bytes copy;
  NVRAM_STORE_INFO list[2]{};

  Stores() {
    image::NvarLog defaults;
    for (int i = 0; i < kDefaultVariables; i++) {
      // Even entries share their name with an NVRAM variable and are shadowed.
      std::u16string name = i % 2 == 0 ? variableName("Var", i) : variableName("Default", i);
      defaults.add({.name = name, .guid = kVendor, .data = image::Bytes(8, static_cast<uint8_t>(i))});
    }
    image::NvarLog log;
    for (int i = 0; i < kNvramVariables; i++) {
      log.add({.name = variableName("Var", i), .guid = kVendor, .data = image::Bytes(16, static_cast<uint8_t>(i))});
    }
    log.add({.name = u"StdDefaults", .guid = kDefaultsGuid, .data = defaults.defaultSet()});
    copy = image::buildNvramCopy(log);
    list[0].StoreBase = copy.data();
    list[0].StoreSize = static_cast<UINT32>(copy.size());
    InitStoreInfo(&list[0], NVRAM_HEADER_SIZE, NVRAM_STORE_FLAGS);
    if (OpenDefaultsStore(reinterpret_cast<const CHAR16 *>(u"StdDefaults"), &list[0], &list[1]) == nullptr) {
      std::fprintf(stderr, "variables_benchmark: the default set did not open\n");
      std::exit(2);
    }
  }
};

Stores &stores() {
  static Stores instance;
  return instance;
}

const std::u16string kNearEnd = variableName("Var", kNvramVariables - 2);

}  // namespace

// The measured operations, with C names so callgrind can switch on exactly them.
extern "C" __attribute__((noinline)) EFI_STATUS MeasuredGetVariable(NVRAM_STORE_INFO *list) {
  uint8_t data[16];
  UINTN size = sizeof(data);
  return StoresGetVariable(reinterpret_cast<const CHAR16 *>(kNearEnd.c_str()), &kVendor, nullptr, &size, data, 2, list);
}

extern "C" __attribute__((noinline)) int MeasuredEnumeration(NVRAM_STORE_INFO *list) {
  CHAR16 name[64] = {};
  EFI_GUID guid{};
  UINT32 cursor = 0;
  int count = 0;
  for (;;) {
    UINTN size = sizeof(name);
    if (StoresGetNextVariableName(&size, name, &guid, 2, list, &cursor) != EFI_SUCCESS) return count;
    count++;
  }
}

namespace {

const bench::Operations kOperations = {
    {"MeasuredGetVariable", [] { benchmark::DoNotOptimize(MeasuredGetVariable(stores().list)); }},
    {"MeasuredEnumeration", [] { benchmark::DoNotOptimize(MeasuredEnumeration(stores().list)); }},
};

using bench::setInstructions;

void BM_GetVariableNearTheEnd(benchmark::State &state) {
  NVRAM_STORE_INFO *list = stores().list;
  for (auto _ : state) benchmark::DoNotOptimize(MeasuredGetVariable(list));
  setInstructions(state, "MeasuredGetVariable");
}
BENCHMARK(BM_GetVariableNearTheEnd);

void BM_EnumerateNvramAndDefaults(benchmark::State &state) {
  NVRAM_STORE_INFO *list = stores().list;
  int names = 0;
  for (auto _ : state) benchmark::DoNotOptimize(names = MeasuredEnumeration(list));
  state.counters["names"] = names;
  setInstructions(state, "MeasuredEnumeration");
}
BENCHMARK(BM_EnumerateNvramAndDefaults)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  return bench::runBenchmarks(argc, argv, "variables_benchmark", kOperations, [] { stores(); });
}
