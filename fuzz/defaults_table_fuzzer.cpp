// libFuzzer harness: any bytes as a built-in defaults table, searched for
// every namespace and key, every variable name and GUID it lists, and a
// selection of two variables, as the data store does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "variables/defaults_reader.h"

namespace {

template <typename T>
T at(const std::vector<uint8_t> &table, size_t offset) {
  T value{};
  if (offset + sizeof(T) <= table.size()) std::memcpy(&value, table.data() + offset, sizeof(T));
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0xFFFFFF) return 0;
  const std::vector<uint8_t> table(data, data + size);
  DEFAULTS_READER reader;
  DefaultsReaderInit(&reader, table.data(), static_cast<UINT32>(table.size()));
  if (reader.Table == nullptr) return 0;
  const auto header = at<DEFAULTS_TABLE_HEADER>(table, 0);

  // Every GUID of the list as a namespace, with every key of the table.
  uint8_t value[64];
  for (UINT32 g = 0; g < header.GuidCount && g < 16; g++) {
    EFI_GUID guid = at<EFI_GUID>(table, reader.Guids + g * sizeof(EFI_GUID));
    for (UINT32 k = 0; k < header.KeyCount && k < 256; k++) {
      UINT32 key = at<DEFAULTS_KEY_ENTRY>(table, reader.Keys + k * sizeof(DEFAULTS_KEY_ENTRY)).Key;
      UINTN room = sizeof(value);
      EFI_STATUS status = DefaultsGetItem(&reader, key, &guid, &room, value);
      if (status == EFI_SUCCESS && room > sizeof(value)) __builtin_trap();
      room = 0;
      // Without room nothing is found to fit: the size stays 0 either way.
      (void)DefaultsGetItem(&reader, key, &guid, &room, nullptr);
      if (room != 0) __builtin_trap();
    }
  }

  // Every name of the pool with every GUID, then a selection of the first two.
  std::vector<CHAR16> pool(header.NameChars + 1, 0);
  std::memcpy(pool.data(), table.data() + reader.Names, header.NameChars * sizeof(CHAR16));
  std::vector<DEFAULTS_VARIABLE_NAME> selection;
  std::vector<EFI_GUID> guids(header.GuidCount < 16 ? header.GuidCount : 16);
  for (size_t g = 0; g < guids.size(); g++) guids[g] = at<EFI_GUID>(table, reader.Guids + g * sizeof(EFI_GUID));
  for (size_t start = 0; start < header.NameChars; start++) {
    if (start != 0 && pool[start - 1] != 0) continue;
    for (const EFI_GUID &guid : guids) {
      if (DefaultsFindVariable(&reader, &pool[start], &guid) && selection.size() < 2) {
        selection.push_back({&pool[start], &guid});
      }
    }
  }
  UINTN room = DefaultsSelectionRoom(&reader, selection.data(), selection.size());
  if (room > selection.size() * (sizeof(DEFAULTS_SELECTED_VARIABLE) + 0xFFFF)) __builtin_trap();
  std::vector<uint8_t> area(room + 1);
  DefaultsSelectVariables(&reader, selection.data(), selection.size(), area.data());
  if (reader.SelectedCount > selection.size()) __builtin_trap();
  return 0;
}
