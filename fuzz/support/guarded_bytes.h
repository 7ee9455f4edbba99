// Fuzz inputs laid out where AddressSanitizer sees a read one byte past
// them: in board memory between poisoned guards, for the firmware parts
// that need 32-bit addresses, or on the host heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

// Where harnesses place inputs in board memory: permanent RAM above what
// FuzzCore installs as memory, so no allocation reaches them.
inline constexpr uint32_t kInputAddress = 0x56000000;
inline constexpr uint32_t kInputRoom = 0x01000000;

// Copies bytes to `address` in board memory and poisons a guard on each
// side until destroyed.
class BoardBytes {
 public:
  BoardBytes(uint32_t address, const uint8_t *data, size_t size);
  ~BoardBytes();
  BoardBytes(const BoardBytes &) = delete;
  BoardBytes &operator=(const BoardBytes &) = delete;

  uint8_t *data() const { return data_; }
  size_t size() const { return size_; }
  uint32_t address() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data_)); }

 private:
  uint8_t *data_;
  size_t size_;
};

// A heap copy of exactly `size` bytes: the allocator's redzone follows it.
class HeapBytes {
 public:
  HeapBytes(const uint8_t *data, size_t size);
  uint8_t *data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace fuzz
