// The long-mode landing: it calls the DXE core only when the processor would
// run it in 64-bit mode there, with tables that map every address to itself.
#include "board/long_mode_landing.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "board/board.h"
#include "dxeipl/page_tables.h"
#include "platform/primitives.h"
#include "tests/support/permanent_stack.h"

namespace {

using board::CpuModel;

// The tables start 16 MiB into permanent RAM and the argument lies at 1 MiB, well apart, so
// building the tables does not touch it.
constexpr uint32_t kTables = board::kPermanentRamBase + 0x01000000;
constexpr uint32_t kArgument = board::kPermanentRamBase + 0x00100000;

// Set by entry() and cleared before each case, so a call made in an earlier case cannot pass for
// one in this case.
bool gEntered = false;

EFI_STATUS EFIAPI entry(VOID *) {
  gEntered = true;
  return EFI_SUCCESS;
}

// A table's physical address works as a host pointer because the board's RAM is mapped at its
// literal addresses. The index counts 8-byte entries, not bytes.
uint64_t &tableEntry(uint64_t table, size_t index) {
  return reinterpret_cast<uint64_t *>(static_cast<uintptr_t>(table))[index];
}

// Tables for 36 bits with 1-GiB pages at kTables, and the processor as the
// switch leaves it: CR3, PAE, LME, then paging.
void prepareSwitch(CpuModel &cpu) {
  // Back to the default features, as an earlier case may have switched some off.
  cpu.features = {};
  BuildPageTables(36, kTables);
  cpu.writeControlRegister(3, kTables);
  cpu.writeControlRegister(4, board::kCr4Pae);
  cpu.writeMsr(board::kMsrEfer, board::kEferLme);
  // Paging comes last: the processor enters long mode when CR0.PG is set while PAE and LME are
  // already in place.
  cpu.writeControlRegister(0, board::kCr0Pe | board::kCr0Pg);
}

TEST(LongModeLanding, TheDxeCoreIsCalledOnlyWhereTheProcessorCouldRunIt) {
  struct Case {
    const char *title;
    // Runs after prepareSwitch() and spoils one condition, so a refusal can be traced to that
    // condition alone.
    std::function<void(CpuModel &)> damage;
    std::string refused;  // a part of the reason; empty: the DXE core is called
    bool on_permanent_stack = true;
    uint16_t code_selector = 0x38;
  };
  // Two cases edit the tables. Entry 5 of a page directory covers the page 10 MiB into its GiB;
  // 0x83 (present, writable, large page) gives it base 0, so it no longer maps to itself.
  // 0x10000003 in the top table is a present, writable link to a next table at 0x10000000.
  const Case cases[] = {
      {"as the switch leaves it", [](CpuModel &) {}, ""},
      {"paging off", [](CpuModel &cpu) { cpu.writeControlRegister(0, board::kCr0Pe); }, "CR0.PG clear"},
      {"no PAE", [](CpuModel &cpu) { cpu.writeControlRegister(4, 0); }, "CR4.PAE clear"},
      {"no LME", [](CpuModel &cpu) { cpu.writeMsr(board::kMsrEfer, 0); }, "EFER.LME clear"},
      {"no long mode at all", [](CpuModel &cpu) { cpu.features.long_mode = false; }, "no long mode"},
      {"a 32-bit code segment", [](CpuModel &) {}, "not a 64-bit code segment", true, 0x10},
      {"1-GiB pages the processor lacks", [](CpuModel &cpu) { cpu.features.gib_pages = false; }, "1-GiB page"},
      {"a 2-MiB page mapped elsewhere", [](CpuModel &) { tableEntry(kTables + 2 * 4096, 5) = 0x83; },
       "1 pages map another address"},
      {"a table outside RAM", [](CpuModel &) { tableEntry(kTables, 0) = 0x10000003; }, "outside RAM"},
      {"a stack in temporary RAM", [](CpuModel &) {}, "stack is not in permanent RAM", false},
  };
  board::Board &board = board::Board::instance();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    // The power cycle clears RAM and with it the page tables, so it must come before
    // prepareSwitch(), and the damage after both.
    board.powerCycle();
    prepareSwitch(board.cpu());
    c.damage(board.cpu());
    gEntered = false;
    auto jump = [&c] {
      // The landing takes a 32-bit entry address, so the cast keeps the address of entry() whole
      // only if the function lies below 4 GiB.
      FarJumpToLongMode(c.code_selector, 0x30, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&entry)), kArgument);
    };
    // Run directly, the firmware's stack is in temporary RAM, which is what the last case needs.
    // The other cases move to a permanent stack first, or they would be refused for the stack.
    board::BootReport report = c.on_permanent_stack ? test::runOnPermanentStack(jump) : board.runAsFirmware(jump);
    // An assertion that stops the test, because the checks below dereference the optional.
    ASSERT_TRUE(report.landing.has_value());
    if (c.refused.empty()) {
      EXPECT_EQ(report.end, board::BootEnd::kHandedOff);
      EXPECT_TRUE(gEntered);
      EXPECT_EQ(report.landing->refused, "");
      // RCX carries the first argument in the calling convention of 64-bit UEFI code.
      EXPECT_EQ(report.landing->rcx, kArgument);
    } else {
      EXPECT_EQ(report.end, board::BootEnd::kLongModeRefused);
      EXPECT_FALSE(gEntered);
      EXPECT_NE(report.landing->refused.find(c.refused), std::string::npos) << report.landing->refused;
    }
  }
  // The board is shared by the whole test program, so the features switched off here must not
  // reach later tests.
  board.cpu().features = {};
}

TEST(LongModeLanding, TheProcessorEntersLongModeOnlyWithPagingPaeAndLme) {
  CpuModel cpu;
  // Set directly and not through writeControlRegister(), so it is not recorded: the five writes
  // counted at the end are one to CR4, three to CR0 and one to EFER.
  cpu.cr0 = board::kCr0Pe;
  cpu.writeControlRegister(4, board::kCr4Pae);
  cpu.writeControlRegister(0, board::kCr0Pe | board::kCr0Pg);
  EXPECT_FALSE(cpu.longModeActive()) << "without EFER.LME paging is 32-bit";
  cpu.writeControlRegister(0, board::kCr0Pe);
  cpu.writeMsr(board::kMsrEfer, board::kEferLme | board::kEferLma);
  // Paging is off at this point, so LMA reads clear although the write had it set.
  EXPECT_EQ(cpu.readMsr(board::kMsrEfer), board::kEferLme) << "LMA is the processor's";
  cpu.writeControlRegister(0, board::kCr0Pe | board::kCr0Pg);
  EXPECT_TRUE(cpu.longModeActive());
  EXPECT_EQ(cpu.registerWrites().size(), 5u);
}

TEST(LongModeLanding, CpuidShowsTheFeaturesChosenForTheBoot) {
  CpuModel cpu;
  cpu.features = {.gib_pages = false, .physical_address_bits = 46};
  // The highest extended leaf must be at least 0x80000008, since that leaf reports the physical
  // address width checked below.
  EXPECT_EQ(cpu.cpuid(0x80000000).eax, 0x80000008u);
  EXPECT_EQ(cpu.cpuid(0x80000001).edx & board::kCpuidPage1Gb, 0u);
  EXPECT_NE(cpu.cpuid(0x80000001).edx & board::kCpuidLongMode, 0u);
  EXPECT_EQ(cpu.cpuid(0x80000008).eax & 0xFF, 46u);
  cpu.features.gib_pages = true;
  EXPECT_NE(cpu.cpuid(0x80000001).edx & board::kCpuidPage1Gb, 0u);
}

}  // namespace
