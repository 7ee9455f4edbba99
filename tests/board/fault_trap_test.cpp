// Whatever the firmware makes the processor raise, and a firmware that never
// stops, ends the run with a report: the process never dies of it.
#include "board/fault_trap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "board/board.h"
#include "board/memory_map.h"
#include "core/debug_events.h"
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

// A stack pointer put this far below the stack it runs on, then a push:
// the push is the access that faults, 8 bytes lower still.
constexpr uint64_t kBelowBottom = 0x100;

// The stack pointer goes where the test says and the push faults there; the
// compiler does not see the stack move.
void pushAt(uint64_t stack_pointer) {
  asm volatile("movq %%rsp, %%rbx\n\tmovq %0, %%rsp\n\tpushq $0\n\tmovq %%rbx, %%rsp"
               :
               : "r"(stack_pointer)
               : "rbx", "memory");
}

TEST(StackGuard, AnOverflowOfTheTemporaryRamStackFaultsInItsGuard) {
  board::Board &board = board::Board::instance();
  board.powerCycle();
  EXPECT_FALSE(board.memory().isRam(board::kStackGuardBase)) << "the tools never read a guard";
  EXPECT_TRUE(board.memory().isRam(board::kStackGuardBase - 1));
  BootReport report = board.runAsFirmware([] { pushAt(board::kStackBase - kBelowBottom); });
  ASSERT_EQ(report.end, BootEnd::kFault);
  ASSERT_TRUE(report.stack_overflow.has_value());
  EXPECT_STREQ(report.stack_overflow->stack, "temporary-RAM stack");
  EXPECT_EQ(report.stack_overflow->bottom, board::kStackBase);
  EXPECT_EQ(report.stack_overflow->bytes, kBelowBottom + 8);

  // A fault on the stack itself is no overflow.
  BootReport unmapped = board.runAsFirmware(readUnmapped);
  EXPECT_EQ(unmapped.end, BootEnd::kFault);
  EXPECT_FALSE(unmapped.stack_overflow.has_value());
}

// Where the stack the firmware switches to begins: at the bottom of the
// memory it installed, with RAM below it or not.
struct MemoryStackCase {
  const char *name;
  uint32_t memory_base;
};

class MemoryStackGuard : public testing::TestWithParam<MemoryStackCase> {};

uint32_t gMemoryBase = 0;
// How deep the routine on the new stack goes before it stops.
constexpr uint32_t kUsed = 0x3000;

[[noreturn]] VOID EFIAPI useStackThenStop(VOID *, VOID *, VOID *) {
  auto *below = reinterpret_cast<volatile uint8_t *>(__builtin_frame_address(0)) - kUsed;
  *below = 1;
  CpuDeadLoop();
}

[[noreturn]] VOID EFIAPI overflowMemoryStack(VOID *, VOID *, VOID *) {
  pushAt(gMemoryBase - kBelowBottom);
  CpuDeadLoop();
}

void switchToMemory(SWITCH_STACK_ENTRY_POINT entry) {
  PEI_DEBUG_MEMORY_INSTALLED installed = {gMemoryBase, 0x400000};
  DebugAgentEvent(PEI_DEBUG_EVENT_MEMORY_INSTALLED, &installed, sizeof(installed));
  SwitchStack(entry, nullptr, nullptr, nullptr, reinterpret_cast<VOID *>(uintptr_t{gMemoryBase + 0x100000}));
}

TEST_P(MemoryStackGuard, TheStackInMemoryIsMeasuredAndGuarded) {
  board::Board &board = board::Board::instance();
  board.powerCycle();
  gMemoryBase = GetParam().memory_base;

  BootReport used = board.runAsFirmware(
      [] { switchToMemory(reinterpret_cast<SWITCH_STACK_ENTRY_POINT>(reinterpret_cast<void *>(useStackThenStop))); });
  EXPECT_EQ(used.end, BootEnd::kDeadLoop);
  ASSERT_TRUE(used.memory_stack.has_value());
  EXPECT_EQ(used.memory_stack->base, gMemoryBase);
  EXPECT_EQ(used.memory_stack->size, 0x100000u);
  EXPECT_GE(used.memory_stack->used, kUsed);
  EXPECT_LT(used.memory_stack->used, kUsed + 0x1000);

  BootReport overflow = board.runAsFirmware([] {
    switchToMemory(reinterpret_cast<SWITCH_STACK_ENTRY_POINT>(reinterpret_cast<void *>(overflowMemoryStack)));
  });
  ASSERT_EQ(overflow.end, BootEnd::kFault);
  ASSERT_TRUE(overflow.stack_overflow.has_value());
  EXPECT_STREQ(overflow.stack_overflow->stack, "permanent-RAM stack");
  EXPECT_EQ(overflow.stack_overflow->bottom, gMemoryBase);
  EXPECT_EQ(overflow.stack_overflow->bytes, kBelowBottom + 8);

  // The guard ends with the boot: the RAM below is RAM again.
  EXPECT_EQ(board.memory().isRam(gMemoryBase - kBelowBottom), gMemoryBase != board::kPermanentRamBase);
  if (gMemoryBase != board::kPermanentRamBase) {
    *reinterpret_cast<volatile uint8_t *>(uintptr_t{gMemoryBase - kBelowBottom}) = 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryStackGuard,
                         testing::Values(MemoryStackCase{"AtTheBottomOfRam", board::kPermanentRamBase},
                                         MemoryStackCase{"InsideRam", board::kPermanentRamBase + 0x200000}),
                         [](const testing::TestParamInfo<MemoryStackCase> &info) { return info.param.name; });

}  // namespace

namespace {

// After a boot the tools call the firmware's walks over what the boot left;
// a walk a wrecked record makes fault or loop ends, and the stacks the boot
// ran on keep what it left there.
TEST(Inspection, AFirmwareCallAfterABootThatFaultsOrLoopsEndsOnlyTheCall) {
  board::Board &board = board::Board::instance();
  board.powerCycle();
  BootReport boot = board.runAsFirmware([] { CpuDeadLoop(); });
  ASSERT_EQ(boot.end, BootEnd::kDeadLoop);
  std::vector<uint8_t> stack(reinterpret_cast<const uint8_t *>(uintptr_t{board::kStackBase}),
                             reinterpret_cast<const uint8_t *>(uintptr_t{board::kStackBase + board::kStackSize}));

  BootReport faulted = board.inspect(readUnmapped);
  EXPECT_EQ(faulted.end, BootEnd::kFault);
  ASSERT_TRUE(faulted.fault.has_value());
  EXPECT_EQ(faulted.fault->address, kUnmapped);
  static volatile bool forever = true;
  EXPECT_EQ(board
                .inspect(
                    [] {
                      while (forever) {
                      }
                    },
                    0.1)
                .end,
            BootEnd::kTimeLimit);
  int value = 0;
  EXPECT_EQ(board.inspect([&value] { value = 42; }).end, BootEnd::kReturned);
  EXPECT_EQ(value, 42);
  EXPECT_THROW(board.inspect([] { throw std::runtime_error("carried over"); }), std::runtime_error);

  EXPECT_TRUE(std::equal(stack.begin(), stack.end(), reinterpret_cast<const uint8_t *>(uintptr_t{board::kStackBase})))
      << "the boot's stack is as the boot left it";
}

}  // namespace
