/*
 * Reads page tables in place, through host pointers equal to their physical addresses, after
 * asking `readable_` about each table. translate() follows one address down from the PML4 to a
 * leaf, while walk() recurses through every present entry and gathers counts in one shared
 * PageTableWalk. Both apply the same leaf rules, and the first fault ends the walk.
 */
#include "board/page_table_walk.h"

#include <cstring>

namespace board {

namespace {

constexpr unsigned kEntries = 512;
constexpr uint64_t kKnownBits = kPtePresent | kPteWritable | kPtePageSize | kPteAddress;

// Bytes one entry of a table of `level` spans.
uint64_t span(unsigned level) { return kPageSize4K << (9 * (level - 1)); }

// Nine bits per level: 0x40000000 has index 1 at level 3 (shift 30) and index 0 at level 2 (shift
// 21). At level 4 the mask drops the bits above 47.
unsigned indexAt(uint64_t linear, unsigned level) {
  return static_cast<unsigned>((linear >> (12 + 9 * (level - 1))) & (kEntries - 1));
}

}  // namespace

std::optional<uint64_t> PageTables::entry(uint64_t table, unsigned index) const {
  if (!readable_(table)) return std::nullopt;
  uint64_t value;
  std::memcpy(&value, reinterpret_cast<const void *>(static_cast<uintptr_t>(table + 8 * index)), sizeof(value));
  return value;
}

std::optional<PageTranslation> PageTables::translate(uint64_t linear) const {
  uint64_t table = cr3_ & kPteAddress;
  for (unsigned level = 4; level >= 1; level--) {
    std::optional<uint64_t> value = entry(table, indexAt(linear, level));
    if (!value || !(*value & kPtePresent)) return std::nullopt;
    bool leaf = level == 1 || (*value & kPtePageSize);
    if (leaf) {
      if (level == 4 || (level == 3 && !gib_pages_)) return std::nullopt;  // reserved bit set
      uint64_t size = span(level);
      // The offset grows with the page: in a 2-MiB page at 0x200000, linear 0x2ABCDE keeps its low
      // 21 bits, 0xABCDE, and gives 0x2ABCDE. Entry bits below the page size are not part of the
      // address.
      return PageTranslation{(*value & kPteAddress & ~(size - 1)) | (linear & (size - 1)), size};
    }
    table = *value & kPteAddress;
  }
  return std::nullopt;
}

PageTableWalk PageTables::walk() const {
  PageTableWalk result;
  walkTable(cr3_ & kPteAddress, 4, 0, result);
  return result;
}

void PageTables::walkTable(uint64_t table, unsigned level, uint64_t base, PageTableWalk &walk) const {
  if (!walk.fault.empty()) return;
  if (!readable_(table)) {
    walk.fault = "a page table lies outside RAM";
    return;
  }
  // Counts visits, so a table that two entries point to is counted twice.
  walk.table_pages++;
  for (unsigned index = 0; index < kEntries && walk.fault.empty(); index++) {
    uint64_t value = *entry(table, index);
    if (!(value & kPtePresent)) continue;
    // Accessed and dirty bits count as extra too; entries that are not present were skipped above.
    if (value & ~kKnownBits) walk.extra_bits++;
    uint64_t linear = base + index * span(level);
    bool leaf = level == 1 || (value & kPtePageSize);
    if (!leaf) {
      walkTable(value & kPteAddress, level - 1, linear, walk);
      continue;
    }
    if (level == 4) {
      walk.fault = "a PML4 entry has the page-size bit set";
      return;
    }
    if (level == 3 && !gib_pages_) {
      walk.fault = "a 1-GiB page, which the processor does not support";
      return;
    }
    uint64_t size = span(level);
    (level == 3 ? walk.pages_1g : level == 2 ? walk.pages_2m : walk.pages_4k)++;
    bool identity = (value & kPteAddress & ~(size - 1)) == linear;
    if (!identity) walk.not_identity++;
    // Works because entries are visited in ascending address order. Pages at 0 and 0x200000 of 2
    // MiB each raise the top to 0x400000; after a gap no later page can equal the top, so it stays
    // there.
    if (identity && linear == walk.identity_top) walk.identity_top += size;
  }
}

}  // namespace board
