/*
 * Builds an identity map in one contiguous block: PML4, pointer tables, directories, then one page
 * table. PageTablePages counts the block and BuildPageTables fills it; both ask the processor
 * about 1-GiB pages and clamp the width through PageTableWidth, so a layout change in one must be
 * matched in the other.
 */
#include "dxeipl/page_tables.h"

#include "platform/primitives.h"

namespace {

constexpr UINTN kPageSize = 4096;
constexpr UINTN kEntriesPerTable = 512;
constexpr UINT32 kCpuidExtendedMax = 0x80000000;
constexpr UINT32 kCpuidExtendedFeatures = 0x80000001;
constexpr UINT32 kCpuidPage1Gb = 1u << 26;
constexpr UINT64 k2MiB = 0x200000;
constexpr UINT64 k1GiB = 0x40000000;

constexpr UINT32 kMinWidth = 32;
constexpr UINT32 kMaxWidth = 48;
constexpr UINT32 kMaxWidthWithout1Gb = 39;

UINTN Larger(UINTN A, UINTN B) { return A > B ? A : B; }

// Page-directory-pointer tables: one per 512 GiB, at least one. Width is at
// most 48, so the counts in this file fit 32 bits.
UINTN PointerTables(UINT32 Width) { return Width > 39 ? (UINTN)1 << (Width - 39) : 1; }

}  // namespace

BOOLEAN ProcessorHas1GbPages(VOID) {
  UINT32 MaxLeaf = 0;
  Cpuid(kCpuidExtendedMax, &MaxLeaf, nullptr, nullptr, nullptr);
  // A processor may answer a leaf above its maximum with unrelated data, so the feature bits are
  // read only when the leaf exists.
  if (MaxLeaf < kCpuidExtendedFeatures) return FALSE;
  UINT32 Features = 0;
  Cpuid(kCpuidExtendedFeatures, nullptr, nullptr, nullptr, &Features);
  return (Features & kCpuidPage1Gb) != 0;
}

UINT32 PageTableWidth(UINT32 Width, BOOLEAN Has1GbPages) {
  if (Width < kMinWidth) Width = kMinWidth;
  if (Width > kMaxWidth) Width = kMaxWidth;
  // Without 1-GiB pages each GiB needs its own directory; 39 bits make 512 of them, just what the
  // single pointer table of that case can hold. A width of 46 becomes 39.
  if (!Has1GbPages && Width > kMaxWidthWithout1Gb) Width = kMaxWidthWithout1Gb;
  return Width;
}

UINTN PageTablePages(UINT32 Width) {
  BOOLEAN Has1GbPages = ProcessorHas1GbPages();
  Width = PageTableWidth(Width, Has1GbPages);
  // The 6 are the PML4, four directories and the page table: width 40 has 2 pointer tables and
  // takes 8 pages. Without 1-GiB pages, width 36 takes 64 directories and 3 other tables, 67
  // pages.
  if (Has1GbPages) return PointerTables(Width) + 6;
  return ((UINTN)1 << (Width - 30)) + 3;
}

VOID BuildPageTables(UINT32 Width, EFI_PHYSICAL_ADDRESS Base) {
  BOOLEAN Has1GbPages = ProcessorHas1GbPages();
  Width = PageTableWidth(Width, Has1GbPages);

  UINT64 *Pml4 = (UINT64 *)(UINTN)Base;
  UINTN PointerBase = (UINTN)Base + kPageSize;
  UINTN Pointers = PointerTables(Width);
  for (UINTN Index = 0; Index < kEntriesPerTable; Index++) {
    Pml4[Index] = Index < Pointers ? (PointerBase + kPageSize * Index) | PAGE_TABLE_POINTER : 0;
  }

  // The 1-GiB regions to map, and the page directories right behind the
  // pointer tables.
  UINTN Regions = (UINTN)1 << (Width - 30);
  // At least one whole table, so that unused entries are cleared and the directories start on a
  // page boundary: width 32 has 4 regions but 512 entries.
  UINTN PointerEntries = Larger(kEntriesPerTable, Regions);
  UINTN DirectoryBase = PointerBase + sizeof(UINT64) * PointerEntries;
  UINT64 *PointerTable = (UINT64 *)PointerBase;
  UINTN DirectoryEntries;
  if (Has1GbPages) {
    // Directories for the first 4 GiB, 1-GiB pages above.
    UINT64 Region = 0;
    for (UINTN Index = 0; Index < PointerEntries; Index++, Region += k1GiB) {
      if (Index < 4) {
        PointerTable[Index] = (DirectoryBase + kPageSize * Index) | PAGE_TABLE_POINTER;
      } else {
        PointerTable[Index] = Index < Regions ? Region | PAGE_TABLE_LARGE_PAGE : 0;
      }
    }
    DirectoryEntries = 4 * kEntriesPerTable;
  } else {
    for (UINTN Index = 0; Index < kEntriesPerTable; Index++) {
      PointerTable[Index] = Index < Regions ? (DirectoryBase + kPageSize * Index) | PAGE_TABLE_POINTER : 0;
    }
    DirectoryEntries = (UINTN)1 << (Width - 21);
  }

  // The first 2 MiB through the page table, the rest as 2-MiB pages.
  UINT64 *Directory = (UINT64 *)DirectoryBase;
  UINTN TableBase = DirectoryBase + sizeof(UINT64) * DirectoryEntries;
  Directory[0] = TableBase | PAGE_TABLE_POINTER;
  UINT64 Page = k2MiB;
  // The directories lie back to back and are filled as one array: entry 512, the first of the
  // second directory, maps 1 GiB.
  for (UINTN Index = 1; Index < DirectoryEntries; Index++, Page += k2MiB) {
    Directory[Index] = Page | PAGE_TABLE_LARGE_PAGE;
  }
  UINT64 *Table = (UINT64 *)TableBase;
  for (UINTN Index = 0; Index < kEntriesPerTable; Index++) {
    Table[Index] = (kPageSize * Index) | PAGE_TABLE_SMALL_PAGE;
  }
}
