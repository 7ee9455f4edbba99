// Reads of the firmware's memory after a boot, each checked against what
// lies there: the board's RAM clear of its guards, its flash part, and this
// program's own loaded image, where the firmware linked into it keeps its
// constant records. A record a boot wrecked then reads as a bad pointer or
// a bad count, which the views report, never as a crash of the tool.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

namespace peisim {

bool readableMemory(uint64_t address, uint64_t length);

// How many bytes from address on, up to limit, can be read.
uint64_t readableLength(uint64_t address, uint64_t limit);

// A copy of the record at address, when all of it can be read.
template <typename T>
std::optional<T> loadRecord(uint64_t address) {
  if (!readableMemory(address, sizeof(T))) return std::nullopt;
  T record;
  std::memcpy(&record, reinterpret_cast<const void *>(static_cast<uintptr_t>(address)), sizeof(T));
  return record;
}

template <typename T>
std::optional<T> loadRecord(const T *pointer) {
  return loadRecord<T>(reinterpret_cast<uintptr_t>(pointer));
}

}  // namespace peisim
