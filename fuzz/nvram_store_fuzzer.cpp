// libFuzzer harness: any bytes as an NVRAM store copy. The copy is chosen
// and opened as NvramPeiInit does (state, "StdDefaults" default set behind
// it), then every name is enumerated twice: with room to spare, and by a
// caller that holds only the name it passes and retries after
// EFI_BUFFER_TOO_SMALL. Every name handed out must read back, no store may
// hand out a name twice, and the enumeration must end within a step per
// record and retry.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/support/guarded_bytes.h"
#include "variables/nvram_store.h"

namespace {

constexpr size_t kMaxStore = 0x20000;
constexpr CHAR16 kStdDefaults[] = {'S', 't', 'd', 'D', 'e', 'f', 'a', 'u', 'l', 't', 's', 0};

void require(bool holds) {
  if (!holds) __builtin_trap();
}

using Listed = std::tuple<UINT32, std::u16string, std::string>;  // store, name, GUID bytes

void readBack(const std::u16string &name, const EFI_GUID &guid, UINT32 count, const NVRAM_STORE_INFO *stores) {
  UINTN size = 0;
  UINT32 attributes = 0;
  const auto *wide = reinterpret_cast<const CHAR16 *>(name.c_str());
  EFI_STATUS status = StoresGetVariable(wide, &guid, &attributes, &size, nullptr, count, stores);
  require(status == EFI_SUCCESS || status == EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> data(size);
  require(StoresGetVariable(wide, &guid, &attributes, &size, data.data(), count, stores) == EFI_SUCCESS);
  require(size == data.size());
}

void enumerate(UINT32 count, NVRAM_STORE_INFO *stores, bool retrying, size_t limit) {
  std::set<Listed> seen;
  std::u16string current;
  size_t capacity = retrying ? 1 : 0x8000;
  EFI_GUID guid{};
  UINT32 cursor = 0;
  for (size_t step = 0;; step++) {
    require(step <= limit);
    std::vector<CHAR16> buffer(current.begin(), current.end());
    buffer.resize(capacity, 0);
    UINTN size = capacity * sizeof(CHAR16);
    EFI_STATUS status = StoresGetNextVariableName(&size, buffer.data(), &guid, count, stores, &cursor);
    if (status == EFI_NOT_FOUND) {
      require(buffer[0] == 0);
      return;
    }
    if (status == EFI_BUFFER_TOO_SMALL) {
      require(size > capacity * sizeof(CHAR16) && size % sizeof(CHAR16) == 0);
      capacity = size / sizeof(CHAR16);
      continue;
    }
    require(status == EFI_SUCCESS && cursor < count);
    current.assign(reinterpret_cast<const char16_t *>(buffer.data()));
    require(!current.empty() && (current.size() + 1) * sizeof(CHAR16) == size);
    std::string guid_bytes(reinterpret_cast<const char *>(&guid), sizeof(guid));
    require(seen.insert({cursor, current, guid_bytes}).second);
    readBack(current, guid, count, stores);
    if (retrying) capacity = current.size() + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < gNvramBuildConfig.NvramHeaderSize || size > kMaxStore) return 0;
  fuzz::HeapBytes copy(data, size);
  BOOLEAN backup_usable = FALSE;
  SelectStoreCopy(copy.data(), static_cast<UINT32>(copy.size()), nullptr, &backup_usable);
  GetStoreState(copy.data(), static_cast<UINT32>(copy.size()));

  NVRAM_STORE_INFO stores[2] = {};
  stores[0].StoreBase = copy.data();
  stores[0].StoreSize = static_cast<UINT32>(copy.size());
  InitStoreInfo(&stores[0], gNvramBuildConfig.NvramHeaderSize, NVRAM_STORE_FLAGS);
  UINT32 count = OpenDefaultsStore(kStdDefaults, &stores[0], &stores[1]) != nullptr ? 2 : 1;

  // Each record is at least 11 bytes; each name may be answered "too small"
  // once before it is handed out.
  const size_t limit = 2 * (size / 11 + count + 1);
  enumerate(count, stores, false, limit);
  for (UINT32 i = 0; i < count; i++) stores[i].LastReturned = nullptr;
  enumerate(count, stores, true, limit);
  return 0;
}
