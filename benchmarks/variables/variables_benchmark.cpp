// The variable store read path over NVRAM copies of 250, 500, 1,000, 2,000
// and 10,000 variables, each alone and followed by a "StdDefaults" set of
// half as many variables, or as many as its one record holds (half of whose
// names the NVRAM copy also holds): one
// GetVariable near the end of NVRAM, and a whole NextVariableName
// enumeration over the list with the name index NvramPeiInit would give it.
//
// Besides time, each benchmark reports "instructions": the instructions one
// operation executes, counted by running this program once more under
// valgrind's callgrind with collection switched on only inside that
// operation (see README.md). Without valgrind the counter is left out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "benchmarks/support/instruction_counts.h"
#include "image/nvram/nvar_log.h"
#include "image/nvram/nvram_copy.h"
#include "variables/nvram_name_index.h"
#include "variables/nvram_store.h"

namespace {

constexpr EFI_GUID kVendor = EFI_GUID_INIT(0x3C0FFEE0, 0x1111, 0x2222, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);
constexpr EFI_GUID kDefaultsGuid = DEFAULTS_VARIABLE_GUID;
// A default set is the data of one NVAR record, whose size is 16 bits: about
// 1,450 of these entries fit, so the 10,000 list carries 1,400, not 5,000.
constexpr int kLargestDefaultSet = 1400;

int defaultSetSize(int variables) { return std::min(variables / 2, kLargestDefaultSet); }

std::u16string variableName(const char *prefix, int index) {
  char text[32];
  std::snprintf(text, sizeof(text), "%s%04d", prefix, index);
  return image::ucs2(text);
}

// One list of stores, laid out once and described as NvramPeiInit would,
// with the name index in host memory.
struct Stores {
  int variables;
  bool defaults;
  image::Bytes copy;
  NVRAM_STORE_INFO list[2]{};
  UINT32 count = 1;
  std::vector<UINT32> slots;
  NVRAM_NAME_INDEX index{};
  std::u16string near_end;

  Stores(int variables_, bool defaults_) : variables(variables_), defaults(defaults_) {
    image::NvarLog log;
    for (int i = 0; i < variables; i++) {
      log.add({.name = variableName("Var", i), .guid = kVendor, .data = image::Bytes(16, static_cast<uint8_t>(i))});
    }
    if (defaults) {
      image::NvarLog set;
      for (int i = 0; i < defaultSetSize(variables); i++) {
        // Even entries share their name with an NVRAM variable and are shadowed.
        std::u16string name = i % 2 == 0 ? variableName("Var", i) : variableName("Default", i);
        set.add({.name = name, .guid = kVendor, .data = image::Bytes(8, static_cast<uint8_t>(i))});
      }
      log.add({.name = u"StdDefaults", .guid = kDefaultsGuid, .data = set.defaultSet()});
    }
    // The board's copy of 128 KiB holds about 2,700 of these variables; the
    // larger lists are laid out in a store of their size in host memory,
    // which the read path takes as it takes the board's.
    image::NvramCopyOptions options;
    if (variables > 2000) options.size = 0x100000;
    copy = image::buildNvramCopy(log, options);
    list[0].StoreBase = copy.data();
    list[0].StoreSize = static_cast<UINT32>(copy.size());
    InitStoreInfo(&list[0], NVRAM_HEADER_SIZE, NVRAM_STORE_FLAGS);
    if (defaults) {
      if (OpenDefaultsStore(reinterpret_cast<const CHAR16 *>(u"StdDefaults"), &list[0], &list[1]) == nullptr) {
        std::fprintf(stderr, "variables_benchmark: the default set did not open\n");
        std::exit(2);
      }
      count = 2;
    }
    UINT32 records = CountIndexedRecords(count, list);
    slots.assign(NameIndexSlotsFor(records), 0);
    InitNameIndex(&index, slots.data(), static_cast<UINT32>(slots.size()));
    list[0].ListIndex = &index;
    near_end = variableName("Var", variables - 2);
  }
};

// Built on first use, so that a callgrind child lays out only its own list.
Stores &stores(int variables, bool defaults) {
  static std::map<std::pair<int, bool>, std::unique_ptr<Stores>> instances;
  auto &slot = instances[{variables, defaults}];
  if (!slot) slot = std::make_unique<Stores>(variables, defaults);
  return *slot;
}

}  // namespace

// Every list the benchmarks run over: variables, and whether a default set follows.
#define FOR_EACH_LIST(X)  \
  X(250, Nvram, false)    \
  X(250, Defaults, true)  \
  X(500, Nvram, false)    \
  X(500, Defaults, true)  \
  X(1000, Nvram, false)   \
  X(1000, Defaults, true) \
  X(2000, Nvram, false)   \
  X(2000, Defaults, true) \
  X(10000, Nvram, false)  \
  X(10000, Defaults, true)

namespace {

EFI_STATUS getNearTheEnd(Stores *s) {
  uint8_t data[16];
  UINTN size = sizeof(data);
  return StoresGetVariable(reinterpret_cast<const CHAR16 *>(s->near_end.c_str()), &kVendor, nullptr, &size, data,
                           s->count, s->list);
}

int enumerateAll(Stores *s) {
  CHAR16 name[64] = {};
  EFI_GUID guid{};
  UINT32 cursor = 0;
  int count = 0;
  for (;;) {
    UINTN size = sizeof(name);
    if (StoresGetNextVariableName(&size, name, &guid, s->count, s->list, &cursor) != EFI_SUCCESS) return count;
    count++;
  }
}

}  // namespace

// The measured operations, one pair a list, with C names so that callgrind
// can switch on exactly them. The list is laid out by the caller, outside
// the count; the first enumeration over a list builds its index inside it.
#define MEASURED_FUNCTIONS(variables, kind, defaults)                                               \
  extern "C" __attribute__((noinline)) EFI_STATUS MeasuredGetVariable##variables##kind(Stores *s) { \
    return getNearTheEnd(s);                                                                        \
  }                                                                                                 \
  extern "C" __attribute__((noinline)) int MeasuredEnumeration##variables##kind(Stores *s) { return enumerateAll(s); }
FOR_EACH_LIST(MEASURED_FUNCTIONS)

// Sizing the index as NvramPeiInit does at boot: one walk of every store.
extern "C" __attribute__((noinline)) UINT32 MeasuredIndexSizing2000Defaults(Stores *s) {
  return CountIndexedRecords(s->count, s->list);
}

namespace {

std::string kindName(bool defaults) { return defaults ? "Defaults" : "Nvram"; }

std::string operationName(const char *function, int variables, bool defaults) {
  return std::string(function) + std::to_string(variables) + kindName(defaults);
}

#define OPERATIONS(variables, kind, defaults)                                                             \
  {"MeasuredGetVariable" #variables #kind,                                                                \
   [] { benchmark::DoNotOptimize(MeasuredGetVariable##variables##kind(&stores(variables, defaults))); }}, \
      {"MeasuredEnumeration" #variables #kind,                                                            \
       [] { benchmark::DoNotOptimize(MeasuredEnumeration##variables##kind(&stores(variables, defaults))); }},
const bench::Operations kOperations = {
    FOR_EACH_LIST(OPERATIONS){"MeasuredIndexSizing2000Defaults",
                              [] { benchmark::DoNotOptimize(MeasuredIndexSizing2000Defaults(&stores(2000, true))); }},
};

using bench::setInstructions;

void BM_GetVariableNearTheEnd(benchmark::State &state) {
  Stores &s = stores(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(getNearTheEnd(&s));
  setInstructions(state, operationName("MeasuredGetVariable", s.variables, s.defaults));
}
BENCHMARK(BM_GetVariableNearTheEnd)
    ->ArgsProduct({{250, 500, 1000, 2000, 10000}, {0, 1}})
    ->ArgNames({"variables", "defaults"});

void BM_EnumerateAll(benchmark::State &state) {
  Stores &s = stores(static_cast<int>(state.range(0)), state.range(1) != 0);
  int names = 0;
  for (auto _ : state) benchmark::DoNotOptimize(names = enumerateAll(&s));
  state.counters["names"] = names;
  setInstructions(state, operationName("MeasuredEnumeration", s.variables, s.defaults));
}
BENCHMARK(BM_EnumerateAll)
    ->ArgsProduct({{250, 500, 1000, 2000, 10000}, {0, 1}})
    ->ArgNames({"variables", "defaults"})
    ->Unit(benchmark::kMicrosecond);

void BM_SizeTheIndexAtBoot(benchmark::State &state) {
  Stores &s = stores(2000, true);
  for (auto _ : state) benchmark::DoNotOptimize(CountIndexedRecords(s.count, s.list));
  setInstructions(state, "MeasuredIndexSizing2000Defaults");
}
BENCHMARK(BM_SizeTheIndexAtBoot)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  return bench::runBenchmarks(argc, argv, "variables_benchmark", kOperations, [] {});
}
