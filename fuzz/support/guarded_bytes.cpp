/*
 * Brackets an input in board memory with poisoned pages for the object's lifetime, so overruns on
 * either side are reported at once.
 */
#include "fuzz/support/guarded_bytes.h"

#include <sanitizer/asan_interface.h>

#include <cstring>

#include "board/board.h"

namespace fuzz {

namespace {

constexpr size_t kGuard = 0x1000;

}  // namespace

BoardBytes::BoardBytes(uint32_t address, const uint8_t *data, size_t size)
    : data_(reinterpret_cast<uint8_t *>(uintptr_t{address})), size_(size) {
  board::Board::instance();  // maps the board's memory at first use
  if (size != 0) std::memcpy(data_, data, size);
  ASAN_POISON_MEMORY_REGION(data_ - kGuard, kGuard);
  ASAN_POISON_MEMORY_REGION(data_ + size_, kGuard);
}

BoardBytes::~BoardBytes() {
  // Board memory is reused: a longer next input is copied over this upper guard, and leftover
  // poison would stop it.
  ASAN_UNPOISON_MEMORY_REGION(data_ - kGuard, kGuard);
  ASAN_UNPOISON_MEMORY_REGION(data_ + size_, kGuard);
}

HeapBytes::HeapBytes(const uint8_t *data, size_t size) : bytes_(data, data + size) {}

}  // namespace fuzz
