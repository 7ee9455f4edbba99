// Identity-mapping page tables for the switch to long mode: one block of
// whole pages holding a PML4, its page-directory-pointer tables, page
// directories of 2-MiB pages and one page table of 4-KiB pages for the
// first 2 MiB.
#pragma once

#include "efi_types.h"

// Entry forms; no other bit is ever set.
inline constexpr UINT64 PAGE_TABLE_POINTER = 0x3;      // present, writable
inline constexpr UINT64 PAGE_TABLE_LARGE_PAGE = 0x83;  // present, writable, page size
inline constexpr UINT64 PAGE_TABLE_SMALL_PAGE = 0x3;

// TRUE when CPUID leaf 0x80000001 reports 1-GiB pages (EDX bit 26).
BOOLEAN ProcessorHas1GbPages(VOID);

// The address width the tables map for a processor address width: at least
// 32 bits (everything this firmware addresses), at most 48 (four-level
// paging, whose PML4 has 512 entries), and without 1-GiB pages at most 39.
UINT32 PageTableWidth(UINT32 Width, BOOLEAN Has1GbPages);

// Pages the tables for Width take: (2^(Width-39), at least 1) + 6 with 1-GiB
// pages, else 2^(Width-30) + 3, after PageTableWidth.
UINTN PageTablePages(UINT32 Width);

// Fills the PageTablePages(Width) pages at Base.
VOID BuildPageTables(UINT32 Width, EFI_PHYSICAL_ADDRESS Base);
