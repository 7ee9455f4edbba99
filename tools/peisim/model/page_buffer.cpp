#include "tools/peisim/model/page_buffer.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace peisim {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

PageBuffer::PageBuffer(size_t size) : size_(size) {
  if (size == 0) return;
  // A buffer of a huge page or more gets one huge page more than it needs,
  // so that it can start on a huge-page boundary; the pages before it are
  // never touched. A smaller one would only pay for clearing a huge page.
  const bool huge = size >= kHugePage;
  mapped_ = huge ? (size + kHugePage - 1) / kHugePage * kHugePage + kHugePage : size;
  mapping_ = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping_ == MAP_FAILED) {
    mapping_ = nullptr;
    throw std::bad_alloc();
  }
  data_ = static_cast<uint8_t *>(mapping_);
  if (!huge) return;
  auto start = (reinterpret_cast<uintptr_t>(mapping_) + kHugePage - 1) & ~(kHugePage - 1);
  data_ = reinterpret_cast<uint8_t *>(start);
  // Only advice: without transparent huge pages the buffer has small ones.
  (void)madvise(data_, mapped_ - (start - reinterpret_cast<uintptr_t>(mapping_)), MADV_HUGEPAGE);
}

PageBuffer::PageBuffer(PageBuffer &&other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PageBuffer &PageBuffer::operator=(PageBuffer &&other) noexcept {
  if (this != &other) {
    if (mapping_ != nullptr) munmap(mapping_, mapped_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapping_ = std::exchange(other.mapping_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

PageBuffer::~PageBuffer() {
  if (mapping_ != nullptr) munmap(mapping_, mapped_);
}

}  // namespace peisim
