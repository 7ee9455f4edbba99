// HandOffToDxeCore on the board: the address width from the CPU HOB, the
// page tables in their allocation, the register writes of the switch, and
// the call of the entry point with the HOB list, checked by the board's
// long-mode landing.
#include "dxeipl/long_mode.h"

#include <gtest/gtest.h>

#include <optional>

#include "dxeipl/page_tables.h"
#include "tests/dxeipl/hand_off_fixture.h"
#include "tools/peisim/model/hob_decoder.h"

namespace {

using board::RegisterWrite;
using dxeipl_test::HandOffTest;
using test::runOnPermanentStack;

// Written by recordingEntry and cleared before each hand-off, so a value left from an earlier run
// cannot pass for a call.
uint64_t gEntryArgument = 0;

// Stands in for a DXE core: a host function below 4 GiB, called as 64-bit
// code with the HOB list in RCX.
EFI_STATUS EFIAPI recordingEntry(VOID *HobList) {
  gEntryArgument = reinterpret_cast<uintptr_t>(HobList);
  // An arbitrary non-zero result that the landing must report back as return_value.
  return 0x5A;
}

// The cast keeps the low 32 bits, which is the whole address only because the function lies below
// 4 GiB.
uint32_t entryAddress() { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&recordingEntry)); }

class LongMode : public HandOffTest {
 protected:
  uint32_t hobList() { return test::addressOf(harness_.phit()); }

  // Sets the address width the hand-off will find. It has to run after startOver, which replaces
  // the core and its HOB list, and before handOff.
  void addCpuHob(uint8_t width) {
    EFI_HOB_CPU *hob = nullptr;
    ASSERT_EQ((*services())->CreateHob(services(), EFI_HOB_TYPE_CPU, sizeof(*hob), reinterpret_cast<void **>(&hob)),
              EFI_SUCCESS);
    hob->SizeOfMemorySpace = width;
    hob->SizeOfIoSpace = 16;
  }

  // The HOB list address is taken inside the lambda, when the hand-off is about to run, and the
  // report tells how the run on the permanent stack ended.
  board::BootReport handOff() {
    gEntryArgument = 0;
    return runOnPermanentStack([this] { HandOffToDxeCore(services(), entryAddress(), hobList()); });
  }

  // The last memory allocation HOB: the one the page tables took.
  const EFI_HOB_MEMORY_ALLOCATION *lastAllocation() {
    const EFI_HOB_MEMORY_ALLOCATION *found = nullptr;
    // Each match overwrites the one before, so the walk ends with the last allocation, or null
    // when there is none.
    peisim::walkHobList(test::addressOf(harness_.phit()), [&found](const EFI_HOB_GENERIC_HEADER &hob) {
      if (hob.HobType == EFI_HOB_TYPE_MEMORY_ALLOCATION)
        found = reinterpret_cast<const EFI_HOB_MEMORY_ALLOCATION *>(&hob);
    });
    return found;
  }
};

TEST_F(LongMode, TablesForEachWidthHaveTheirPageCountsAndMapEveryAddressToItself) {
  struct Case {
    std::optional<uint8_t> width;  // of the CPU HOB; none without one
    bool gib_pages;
    // One top-level table, one table per 512 GiB, one directory per GiB mapped with 2-MiB pages,
    // and one table of 4-KiB pages. Width 36 without 1-GiB pages gives 1 + 1 + 64 + 1 = 67. With
    // them only the first 4 GiB have directories, so width 46 gives 1 + 128 + 4 + 1 = 134.
    uint32_t pages;
    uint64_t mapped;  // the identity map's end
  };
  constexpr uint64_t kGiB = 1ull << 30;
  const Case cases[] = {
      {std::nullopt, true, 7, 4 * kGiB}, {std::nullopt, false, 7, 4 * kGiB}, {32, true, 7, 4 * kGiB},
      {32, false, 7, 4 * kGiB},          {36, true, 7, 64 * kGiB},           {36, false, 67, 64 * kGiB},
      {39, true, 7, 512 * kGiB},         {39, false, 515, 512 * kGiB},       {46, true, 134, 1ull << 46},
      {46, false, 515, 512 * kGiB},  // limited to 39 bits
      {52, true, 518, 1ull << 48},   // four-level paging ends at 48 bits
      {24, false, 7, 4 * kGiB},      // every 32-bit address stays mapped
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << (c.width ? int{*c.width} : 0) << (c.gib_pages ? " with" : " without")
                                    << " 1-GiB pages");
    // A CPU HOB or allocation left by the previous case would change the result. This also clears
    // the CPU features, so gib_pages must be set afterwards.
    startOver();
    harness_.board().cpu().features.gib_pages = c.gib_pages;
    if (c.width) addCpuHob(*c.width);
    // Without a CPU HOB the width counts as 32 bits. The same page count must come back from the
    // walk of the live tables and from the allocation HOB below.
    EXPECT_EQ(PageTablePages(c.width.value_or(32)), c.pages);

    board::BootReport report = handOff();
    ASSERT_EQ(report.end, board::BootEnd::kHandedOff) << (report.landing ? report.landing->refused : "no landing");
    const board::PageTableWalk &walk = report.landing->page_tables;
    EXPECT_EQ(walk.table_pages, c.pages);
    EXPECT_EQ(walk.identity_top, c.mapped);
    EXPECT_EQ(walk.not_identity, 0u);
    EXPECT_EQ(walk.extra_bits, 0u) << "only present, writable and page size are ever set";
    EXPECT_EQ(walk.pages_4k, 512u) << "the first 2 MiB";
    for (const board::SampleTranslation &sample : report.landing->samples) {
      EXPECT_TRUE(sample.identity()) << std::hex << sample.address;
    }
    const EFI_HOB_MEMORY_ALLOCATION *tables = lastAllocation();
    ASSERT_NE(tables, nullptr);
    EXPECT_EQ(tables->AllocDescriptor.MemoryType, EfiACPIMemoryNVS);
    EXPECT_EQ(tables->AllocDescriptor.MemoryLength, uint64_t{c.pages} * 4096);
    // CR3 points at the start of the allocation, so the top-level table is its first page.
    EXPECT_EQ(tables->AllocDescriptor.MemoryBaseAddress, report.landing->cr3);
  }
}

TEST_F(LongMode, TheSwitchWritesCr3Cr4EferCr0InOrderThenCallsTheEntryWithTheHobList) {
  harness_.board().cpu().cr4 = 0x10;  // bits already set stay set
  board::BootReport report = handOff();
  ASSERT_EQ(report.end, board::BootEnd::kHandedOff);
  const board::LongModeLanding &landing = *report.landing;
  // Paging comes last because the processor enters long mode when CR0.PG is set, which needs CR3,
  // CR4.PAE and EFER.LME in place. CR4 becomes 0x10 | 0x20 | 0x200 | 0x400 = 0x630. EFER is
  // written with LME (0x100) only; the processor adds LMA itself, as checked below.
  const std::vector<RegisterWrite> expected = {
      {RegisterWrite::Register::kCr3, landing.cr3},
      {RegisterWrite::Register::kCr4, 0x630},
      {RegisterWrite::Register::kEfer, 0x100},
      {RegisterWrite::Register::kCr0, board::kCr0Pe | board::kCr0Et | board::kCr0Pg},
  };
  EXPECT_EQ(landing.register_writes, expected);
  EXPECT_EQ(landing.efer & board::kEferLma, board::kEferLma) << "the processor is in long mode";
  EXPECT_EQ(landing.cs, 0x38);
  EXPECT_EQ(landing.ds, 0x30);
  EXPECT_EQ(landing.ss, 0x30);
  EXPECT_EQ(landing.rcx, hobList());
  EXPECT_EQ(landing.rbx, entryAddress());
  EXPECT_EQ(landing.rsp % 16, 0u);
  EXPECT_LT(landing.rsp, test::kPermanentStackTop) << "the stack stays where it is";
  // Together with the check above, this keeps the stack pointer within the 64 KiB below the top of
  // the permanent stack.
  EXPECT_GT(landing.rsp, test::kPermanentStackTop - 0x10000);
  EXPECT_EQ(gEntryArgument, hobList());
  EXPECT_TRUE(landing.returned);
  EXPECT_EQ(landing.return_value, 0x5Au);
}

TEST_F(LongMode, WithoutPagesForTheTablesTheSwitchIsNotAttempted) {
  harness_.board().cpu().features.gib_pages = false;
  addCpuHob(39);  // 515 pages
  const EFI_HOB_HANDOFF_INFO_TABLE *phit = harness_.phit();
  UINTN free_pages = static_cast<UINTN>((phit->EfiFreeMemoryTop - phit->EfiFreeMemoryBottom) / 4096);
  EFI_PHYSICAL_ADDRESS taken = 0;
  // Leaves about 100 free pages. The 7 pages of a 32-bit map would still fit, so the test depends
  // on the CPU HOB and on the missing 1-GiB pages to need 515.
  ASSERT_EQ((*services())->AllocatePages(services(), EfiBootServicesData, free_pages - 100, &taken), EFI_SUCCESS);

  gEntryArgument = 0;
  bool returned = false;
  // Calls the hand-off directly instead of through handOff, because the flag after it shows that
  // control came back to the caller.
  board::BootReport report = runOnPermanentStack([&] {
    HandOffToDxeCore(services(), entryAddress(), hobList());
    returned = true;
  });
  EXPECT_TRUE(returned);
  EXPECT_FALSE(report.landing.has_value());
  // No register write at all means the pages are obtained before the switch begins, so the caller
  // goes on in its old mode.
  EXPECT_TRUE(harness_.board().cpu().registerWrites().empty());
  EXPECT_EQ(gEntryArgument, 0u);
}

}  // namespace
