// A large buffer taken straight from the kernel and left untouched: its
// pages come in as the decoder first writes them, two-megabyte pages where
// the kernel has them, so that megabytes of output cost a few page faults
// rather than one for every 4 KiB.
#pragma once

#include <cstddef>
#include <cstdint>

namespace peisim {

class PageBuffer {
 public:
  PageBuffer() = default;
  // Throws std::bad_alloc when the kernel has no room for it.
  explicit PageBuffer(size_t size);
  PageBuffer(PageBuffer &&other) noexcept;
  PageBuffer &operator=(PageBuffer &&other) noexcept;
  PageBuffer(const PageBuffer &) = delete;
  PageBuffer &operator=(const PageBuffer &) = delete;
  ~PageBuffer();

  uint8_t *data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t *data_ = nullptr;
  size_t size_ = 0;
  void *mapping_ = nullptr;
  size_t mapped_ = 0;
};

}  // namespace peisim
