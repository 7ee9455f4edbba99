// Little-endian loads and stores on byte buffers, at any alignment.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "image/bytes.h"

namespace image {

template <typename T>
T loadLe(const uint8_t *p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;  // the host is little-endian, as the formats are
}

template <typename T>
void storeLe(uint8_t *p, T value) {
  std::memcpy(p, &value, sizeof(T));
}

// The stored bytes of a record of include/ as it lies in flash, from its
// byte `from` on.
template <typename T>
Bytes recordBytes(const T &record, size_t from = 0) {
  static_assert(std::is_trivially_copyable_v<T>);
  Bytes out(sizeof(T) - from);
  std::memcpy(out.data(), reinterpret_cast<const uint8_t *>(&record) + from, out.size());
  return out;
}

inline void store24(uint8_t *p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
}

template <typename T>
void appendLe(Bytes &out, T value) {
  size_t at = out.size();
  out.resize(at + sizeof(T));
  storeLe(out.data() + at, value);
}

inline void append(Bytes &out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

inline uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

}  // namespace image
