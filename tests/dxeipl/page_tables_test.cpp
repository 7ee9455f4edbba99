// The page-table area entry by entry, for the layouts whose edges the walk
// does not show: where each table lies, which entries are pages and which
// are left empty.
#include "dxeipl/page_tables.h"

#include <gtest/gtest.h>

#include <cstring>

#include "board/board.h"
#include "board/memory_map.h"

namespace {

constexpr uint32_t kBase = board::kPermanentRamBase + 0x01000000;
constexpr uint64_t kGiB = 1ull << 30;
constexpr uint64_t kTable = PAGE_TABLE_POINTER;
constexpr uint64_t kPage = PAGE_TABLE_LARGE_PAGE;

// The tables for a width, built at kBase over stale bytes.
class PageTables : public testing::Test {
 protected:
  const uint64_t *build(uint32_t width, bool gib_pages) {
    board::Board::instance().cpu().features.gib_pages = gib_pages;
    pages_ = PageTablePages(width);
    std::memset(reinterpret_cast<void *>(uintptr_t{kBase}), 0xA5, pages_ * 4096);
    BuildPageTables(width, kBase);
    return reinterpret_cast<const uint64_t *>(uintptr_t{kBase});
  }
  // Entry `index` of the table in page `page` of the area.
  static uint64_t entry(unsigned page, size_t index) {
    return reinterpret_cast<const uint64_t *>(uintptr_t{kBase} + page * 4096ull)[index];
  }
  static uint64_t pageAddress(unsigned page) { return kBase + page * 4096ull; }

  void TearDown() override { board::Board::instance().cpu().features = {}; }

  UINTN pages_ = 0;
};

TEST_F(PageTables, Width36WithoutGibPagesHas64DirectoriesAndEmptyPointersAbove) {
  build(36, false);
  ASSERT_EQ(pages_, 67u);
  EXPECT_EQ(entry(0, 0), pageAddress(1) | kTable);
  EXPECT_EQ(entry(0, 1), 0u);
  for (size_t i = 0; i < 64; i++) EXPECT_EQ(entry(1, i), pageAddress(2 + i) | kTable) << i;
  for (size_t i = 64; i < 512; i++) EXPECT_EQ(entry(1, i), 0u) << i;
  // The directories run on without a gap: entry 512 of the first is the
  // second's entry 0, mapping 1 GiB; the page table comes last.
  EXPECT_EQ(entry(2, 0), pageAddress(66) | kTable);
  EXPECT_EQ(entry(2, 1), 0x200000 | kPage);
  EXPECT_EQ(entry(3, 0), kGiB | kPage);
  EXPECT_EQ(entry(65, 511), (64 * kGiB - 0x200000) | kPage);
  EXPECT_EQ(entry(66, 1), 0x1000 | PAGE_TABLE_SMALL_PAGE);
  EXPECT_EQ(entry(66, 511), 0x1FF000 | PAGE_TABLE_SMALL_PAGE);
}

TEST_F(PageTables, Width36WithGibPagesMapsTheFirst4GibByDirectoriesAndTheRestByGibPages) {
  build(36, true);
  ASSERT_EQ(pages_, 7u);
  for (size_t i = 0; i < 4; i++) EXPECT_EQ(entry(1, i), pageAddress(2 + i) | kTable) << i;
  for (size_t i = 4; i < 64; i++) EXPECT_EQ(entry(1, i), (i * kGiB) | kPage) << i;
  for (size_t i = 64; i < 512; i++) EXPECT_EQ(entry(1, i), 0u) << i;
  EXPECT_EQ(entry(2, 0), pageAddress(6) | kTable);
  EXPECT_EQ(entry(5, 511), (4 * kGiB - 0x200000) | kPage);
}

TEST_F(PageTables, Width46WithGibPagesUsesAll65536PointerEntries) {
  build(46, true);
  ASSERT_EQ(pages_, 134u);
  for (size_t i = 0; i < 128; i++) EXPECT_EQ(entry(0, i), pageAddress(1 + i) | kTable) << i;
  for (size_t i = 128; i < 512; i++) EXPECT_EQ(entry(0, i), 0u) << i;
  const uint64_t *pointers = reinterpret_cast<const uint64_t *>(uintptr_t{pageAddress(1)});
  for (size_t i = 4; i < 65536; i++) ASSERT_EQ(pointers[i], (i * kGiB) | kPage) << i;
  EXPECT_EQ(entry(129, 0), pageAddress(133) | kTable) << "the directories follow the 128 pointer tables";
}

TEST_F(PageTables, Width46WithoutGibPagesIsBuiltAs39) {
  build(46, false);
  EXPECT_EQ(pages_, 515u);
  EXPECT_EQ(entry(0, 1), 0u);
  EXPECT_EQ(entry(1, 511), pageAddress(513) | kTable);
}

}  // namespace
