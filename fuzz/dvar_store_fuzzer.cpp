// libFuzzer harness: any bytes as the two copies of a DVAR store (the first
// and second half, each in an allocation of its own), opened, walked to the
// end and searched for every item it shows, as the data store does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "variables/dvar_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const size_t half = size / 2;
  std::vector<uint8_t> copy_a(data, data + half), copy_b(data + half, data + 2 * half);
  DVAR_CURSOR cursor;
  DvarOpenCopies(copy_a.data(), copy_b.data(), static_cast<UINT32>(half), &cursor);
  if (cursor.Limit > half) __builtin_trap();

  // Every record is at least one byte long, so a walk ends within Limit steps.
  struct Item {
    EFI_GUID guid;
    UINT32 id;
  };
  std::vector<Item> items;
  size_t steps = 0;
  while (DvarNextRecord(&cursor)) {
    if (++steps > cursor.Limit || cursor.Length == 0 || cursor.Offset + cursor.Length > cursor.Limit) __builtin_trap();
    if (cursor.GuidOffset != DVAR_NO_GUID && items.size() < 64) {
      Item item{};
      std::memcpy(&item.guid, cursor.Base + cursor.GuidOffset, sizeof(item.guid));
      item.id = cursor.NumericId;
      items.push_back(item);
    }
  }

  uint8_t buffer[64];
  for (const Item &item : items) {
    UINTN probe = 0;
    EFI_STATUS status = DvarGetItem(&cursor, item.id, &item.guid, &probe, nullptr);
    if (status != EFI_NOT_FOUND && status != EFI_BUFFER_TOO_SMALL) __builtin_trap();
    UINTN room = sizeof(buffer);
    status = DvarGetItem(&cursor, item.id, &item.guid, &room, buffer);
    if (status == EFI_SUCCESS && room > sizeof(buffer)) __builtin_trap();
    if (status != EFI_NOT_FOUND && cursor.DataOffset + cursor.DataSize > cursor.Limit) __builtin_trap();
  }
  return 0;
}
