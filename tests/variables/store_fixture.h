// Stores under test: NVAR logs laid out in memory that ends at a guard page,
// so that a read past the end faults even without AddressSanitizer, and
// small wrappers that call the store operations with host strings.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/nvram/nvar_log.h"
#include "variables/nvram_name_index.h"
#include "variables/nvram_store.h"

namespace nvtest {

inline constexpr EFI_GUID kVendorA =
    EFI_GUID_INIT(0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);
inline constexpr EFI_GUID kVendorB =
    EFI_GUID_INIT(0xAAAAAAAA, 0xBBBB, 0xCCCC, 0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE);
inline constexpr EFI_GUID kDefaultsGuid = DEFAULTS_VARIABLE_GUID;
inline constexpr EFI_GUID kSetupGuid = SETUP_VARIABLE_GUID;

inline const CHAR16 *wide(const std::u16string &text) { return reinterpret_cast<const CHAR16 *>(text.c_str()); }

// Bytes whose last byte is followed by an inaccessible page.
class GuardedBytes {
 public:
  explicit GuardedBytes(const image::Bytes &bytes) : size_(bytes.size()) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    span_ = (size_ + page - 1) / page * page + page;
    void *map = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<uint8_t *>(map);
    mprotect(base_ + span_ - page, page, PROT_NONE);
    data_ = base_ + span_ - page - size_;
    if (size_ != 0) std::memcpy(data_, bytes.data(), size_);
  }
  ~GuardedBytes() { munmap(base_, span_); }
  GuardedBytes(const GuardedBytes &) = delete;
  GuardedBytes &operator=(const GuardedBytes &) = delete;

  uint8_t *data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t *base_ = nullptr;
  uint8_t *data_ = nullptr;
  size_t size_ = 0;
  size_t span_ = 0;
};

// One store image and its description, initialised as the firmware does.
class Store {
 public:
  Store(const image::Bytes &bytes, uint32_t header_size, uint8_t flags) : memory_(bytes) {
    info_.StoreBase = memory_.data();
    info_.StoreSize = static_cast<uint32_t>(memory_.size());
    InitStoreInfo(&info_, header_size, flags);
  }
  // A bare log with its GUID table, as an NVRAM copy's records would be.
  static image::Bytes image(const image::NvarLog &log, uint32_t size = 0x1000) { return log.layOut(size, 0); }

  NVRAM_STORE_INFO &info() { return info_; }
  const uint8_t *base() const { return memory_.data(); }

 private:
  GuardedBytes memory_;
  NVRAM_STORE_INFO info_{};
};

// A name index in host memory, attached to the first store of a list as
// NvramPeiInit attaches the context's. Slots default to what NvramPeiInit
// would allocate for the list.
class NameIndex {
 public:
  NameIndex(UINT32 count, NVRAM_STORE_INFO *stores, std::optional<UINT32> slot_count = std::nullopt) {
    slots_.assign(slot_count ? *slot_count : NameIndexSlotsFor(CountIndexedRecords(count, stores)), 0);
    InitNameIndex(&index_, slots_.data(), static_cast<UINT32>(slots_.size()));
    if (count != 0) stores[0].ListIndex = &index_;
  }
  NameIndex(const NameIndex &) = delete;
  NameIndex &operator=(const NameIndex &) = delete;

  NVRAM_NAME_INDEX &index() { return index_; }

 private:
  std::vector<UINT32> slots_;
  NVRAM_NAME_INDEX index_{};
};

struct ReadResult {
  EFI_STATUS status;
  UINT32 attributes;
  UINTN size;
  image::Bytes data;
};

inline ReadResult readVariable(const std::u16string &name, const EFI_GUID &guid, UINT32 count,
                               const NVRAM_STORE_INFO *stores, UINTN room = 0x10000) {
  ReadResult result{};
  result.attributes = 0xDEADBEEF;
  result.data.assign(room, 0xCC);
  result.size = room;
  result.status = StoresGetVariable(wide(name), &guid, &result.attributes, &result.size,
                                    room == 0 ? nullptr : result.data.data(), count, stores);
  if (result.status == EFI_SUCCESS) result.data.resize(result.size);
  return result;
}

struct Listed {
  std::u16string name;
  EFI_GUID guid;
  bool operator==(const Listed &other) const {
    return name == other.name && std::memcmp(&guid, &other.guid, sizeof(EFI_GUID)) == 0;
  }
};

struct Enumeration {
  std::vector<Listed> names;
  EFI_STATUS end;
  std::u16string final_name;  // what the buffer held after the last call
};

// Walks the whole list the way a caller does, with a bounded number of steps
// so a looping enumeration fails instead of hanging.
inline Enumeration enumerate(UINT32 count, NVRAM_STORE_INFO *stores, size_t limit = 10000) {
  Enumeration out{};
  std::vector<CHAR16> buffer(512, 0);
  EFI_GUID guid{};
  UINT32 cursor = 0;
  for (size_t step = 0; step < limit; step++) {
    UINTN size = buffer.size() * sizeof(CHAR16);
    EFI_STATUS status = StoresGetNextVariableName(&size, buffer.data(), &guid, count, stores, &cursor);
    if (status != EFI_SUCCESS) {
      out.end = status;
      out.final_name.assign(reinterpret_cast<const char16_t *>(buffer.data()));
      return out;
    }
    out.names.push_back({std::u16string(reinterpret_cast<const char16_t *>(buffer.data())), guid});
  }
  out.end = EFI_ABORTED;
  return out;
}

// Walks the list like a caller whose buffer only ever holds the name it
// passes in and grows it when told: nearly every step is answered "too
// small" first. Bounded like enumerate().
inline Enumeration enumerateRetrying(UINT32 count, NVRAM_STORE_INFO *stores, size_t limit = 10000) {
  Enumeration out{};
  std::u16string current;
  size_t capacity = 1;
  EFI_GUID guid{};
  UINT32 cursor = 0;
  for (size_t step = 0; step < limit; step++) {
    std::vector<CHAR16> buffer(current.begin(), current.end());
    buffer.resize(capacity, 0);
    UINTN size = capacity * sizeof(CHAR16);
    EFI_STATUS status = StoresGetNextVariableName(&size, buffer.data(), &guid, count, stores, &cursor);
    std::u16string held(reinterpret_cast<const char16_t *>(buffer.data()));
    if (status == EFI_BUFFER_TOO_SMALL && held == current && size > capacity * sizeof(CHAR16)) {
      capacity = size / sizeof(CHAR16);
    } else if (status == EFI_SUCCESS) {
      current = held;
      out.names.push_back({current, guid});
      capacity = current.size() + 1;
    } else {
      out.end = status;
      out.final_name = held;
      return out;
    }
  }
  out.end = EFI_ABORTED;
  return out;
}

}  // namespace nvtest
