// Walks four-level x86-64 page tables the firmware built in board RAM, as the
// processor would: one address at a time, or the whole structure to count its
// tables and pages and check that every page maps its own address.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace board {

inline constexpr uint64_t kPageSize4K = 0x1000;
inline constexpr uint64_t kPageSize2M = 0x200000;
inline constexpr uint64_t kPageSize1G = 0x40000000;

// Entry bits.
inline constexpr uint64_t kPtePresent = 1u << 0;
inline constexpr uint64_t kPteWritable = 1u << 1;
inline constexpr uint64_t kPtePageSize = 1u << 7;
inline constexpr uint64_t kPteAddress = 0x000FFFFFFFFFF000ull;  // bits 51:12

struct PageTranslation {
  uint64_t physical;
  uint64_t page_size;
};

struct PageTableWalk {
  unsigned levels = 4;
  uint32_t table_pages = 0;  // tables reached from CR3, the PML4 included
  uint64_t pages_4k = 0;
  uint64_t pages_2m = 0;
  uint64_t pages_1g = 0;
  // End of the range from address 0 that pages map without a gap, each to
  // its own address.
  uint64_t identity_top = 0;
  uint64_t not_identity = 0;  // pages that map another address
  uint64_t extra_bits = 0;    // entries with bits beyond present, writable and page size
  // Why the processor could not use the tables; empty when it could.
  std::string fault;
};

class PageTables {
 public:
  // `readable` says whether a table page at an address lies in board RAM.
  // Without 1-GiB pages the page-size bit of a directory-pointer entry is
  // reserved, as on the processor.
  PageTables(uint64_t cr3, bool gib_pages, std::function<bool(uint64_t)> readable)
      : cr3_(cr3), gib_pages_(gib_pages), readable_(std::move(readable)) {}

  // Where a linear address goes (bits above 47 are ignored); nullopt when
  // no page maps it or a table on the way is unusable.
  std::optional<PageTranslation> translate(uint64_t linear) const;

  PageTableWalk walk() const;

 private:
  // The entry at `index` of the table at `table`, or nullopt outside RAM.
  std::optional<uint64_t> entry(uint64_t table, unsigned index) const;
  // Walks the table of `level` (4 = PML4) that maps from `base`.
  void walkTable(uint64_t table, unsigned level, uint64_t base, PageTableWalk &walk) const;

  uint64_t cr3_;
  bool gib_pages_;
  std::function<bool(uint64_t)> readable_;
};

}  // namespace board
