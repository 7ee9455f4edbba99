// Whatever the firmware makes the processor raise, and a firmware that never
// stops, ends the run with a report: the process never dies of it.
#include "board/fault_trap.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "board/board.h"
#include "board/memory_map.h"
#include "platform/primitives.h"

namespace {

using board::BootEnd;
using board::BootReport;
using board::ProcessorFault;

// Nothing of the board lies here, and nothing else of the process.
constexpr uint64_t kUnmapped = 0xE0000000;

// The faults are raised by instructions the compiler does not instrument, so
// that the sanitizers' own checks do not fault first.
void readUnmapped() {
  uint32_t value;
  asm volatile("movl (%1), %0" : "=r"(value) : "r"(kUnmapped) : "memory");
}
void writeFlash() { asm volatile("movl $1, (%0)" : : "r"(uint64_t{board::kFlashBase}) : "memory"); }
void illegalInstruction() { asm volatile("ud2"); }
void divideByZero() { asm volatile("xorl %%edx, %%edx\n\tmovl $1, %%eax\n\tdivl %0" : : "r"(0) : "eax", "edx"); }
void breakpoint() { asm volatile("int3"); }
// Temporary RAM holds data only: the board maps it without execute rights.
void jumpIntoData() { asm volatile("callq *%0" : : "r"(uint64_t{board::kPeiTempRamBase}) : "memory"); }

struct FaultCase {
  const char *name;
  void (*routine)();
  int signal;
  uint64_t address;  // 0: the instruction's own
  bool write;
};

class FaultTrap : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultTrap, EachFaultEndsTheRunWithWhatAndWhere) {
  const FaultCase &c = GetParam();
  board::Board &board = board::Board::instance();
  board.powerCycle();
  BootReport report = board.runAsFirmware(c.routine);
  ASSERT_EQ(report.end, BootEnd::kFault) << board::describe(report.end);
  ASSERT_TRUE(report.fault.has_value());
  const ProcessorFault &fault = *report.fault;
  EXPECT_EQ(fault.signal, c.signal);
  EXPECT_FALSE(fault.in_board);
  if (c.address != 0) {
    EXPECT_EQ(fault.address, c.address);
    EXPECT_EQ((fault.error_code & ProcessorFault::kWriteAccess) != 0, c.write);
  }
  if (c.routine == jumpIntoData) {
    EXPECT_EQ(fault.instruction, board::kPeiTempRamBase) << "the fetch faulted, not the call";
  } else {
    // The faulting instruction lies in the routine's few bytes.
    auto start = reinterpret_cast<uintptr_t>(c.routine);
    EXPECT_GE(fault.instruction, start);
    EXPECT_LT(fault.instruction, start + 64);
  }
  EXPECT_GE(fault.stack, board::kStackBase);
  EXPECT_LT(fault.stack, board::kStackBase + board::kStackSize) << "on the firmware's stack";

  // The board is whole afterwards: the next run goes to its end.
  bool ran = false;
  EXPECT_EQ(board.runAsFirmware([&] { ran = true; }).end, BootEnd::kReturned);
  EXPECT_TRUE(ran);
}

// clang-format off
const FaultCase kFaults[] = {
    {"UnmappedRead",       readUnmapped,       SIGSEGV, kUnmapped,                 false},
    {"FlashWrite",         writeFlash,         SIGSEGV, board::kFlashBase,         true},
    {"IllegalInstruction", illegalInstruction, SIGILL,  0,                         false},
    {"DivideByZero",       divideByZero,       SIGFPE,  0,                         false},
    {"Breakpoint",         breakpoint,         SIGTRAP, 0,                         false},
    {"JumpIntoData",       jumpIntoData,       SIGSEGV, board::kPeiTempRamBase,    false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, FaultTrap, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase> &info) { return info.param.name; });

TEST(FaultTrapBounds, AFirmwareThatNeverStopsEndsAtItsBounds) {
  board::Board &board = board::Board::instance();
  board.powerCycle();
  static volatile bool forever = true;
  BootReport spin = board.runAsFirmware(
      [] {
        while (forever) {
        }
      },
      {.cpu_seconds = 0.2, .port_accesses = 0});
  EXPECT_EQ(spin.end, BootEnd::kTimeLimit);
  ASSERT_TRUE(spin.fault.has_value());
  EXPECT_FALSE(spin.fault->in_board);
  EXPECT_NE(spin.fault->instruction, 0u);

  // Polling a port: most of the time is spent in the board, where the boot
  // may not end; it ends once the firmware is back in its own code.
  auto poll = [] {
    while (forever) PortIn8(0x64);
  };
  BootReport polled = board.runAsFirmware(poll, {.cpu_seconds = 0.2, .port_accesses = 0});
  EXPECT_EQ(polled.end, BootEnd::kTimeLimit);
  EXPECT_GT(polled.port_accesses, 0u);

  BootReport counted = board.runAsFirmware(poll, {.cpu_seconds = 0, .port_accesses = 1000});
  EXPECT_EQ(counted.end, BootEnd::kPortAccessLimit);
  EXPECT_EQ(counted.port_accesses, 1001u) << "the access past the bound is the one refused";
}

TEST(FaultTrapBounds, TheHostsOwnHandlersAreBackAfterARun) {
  struct sigaction before {};
  sigaction(SIGSEGV, nullptr, &before);
  board::Board::instance().runAsFirmware(readUnmapped);
  struct sigaction after {};
  sigaction(SIGSEGV, nullptr, &after);
  EXPECT_EQ(reinterpret_cast<void *>(after.sa_sigaction), reinterpret_cast<void *>(before.sa_sigaction));
  stack_t stack{};
  sigaltstack(nullptr, &stack);
  EXPECT_EQ(stack.ss_flags & SS_ONSTACK, 0);
}

// Like a core stub that was never linked to its core: it returns a status.
EFI_STATUS EFIAPI returnsAtOnce(VOID *, VOID *, VOID *) { return EFI_NOT_FOUND; }

TEST(FaultTrapBounds, ARoutineStartedOnANewStackThatReturnsEndsTheRun) {
  board::Board &board = board::Board::instance();
  BootReport report = board.runAsFirmware([] {
    SwitchStack(reinterpret_cast<SWITCH_STACK_ENTRY_POINT>(reinterpret_cast<void *>(returnsAtOnce)), nullptr, nullptr,
                nullptr, reinterpret_cast<VOID *>(uintptr_t{board::kPermanentRamBase + 0x10000}));
  });
  EXPECT_EQ(report.end, BootEnd::kStackEntryReturned);
  EXPECT_EQ(report.returned_status, EFI_NOT_FOUND);
}

}  // namespace
