// Catches what the processor raises while the firmware runs natively on the
// host (an access to unmapped memory, a jump into data, an illegal
// instruction, a division by zero, a breakpoint) and a boot that runs past
// its bound of processor time, so that the board can end the boot with a
// report instead of the process dying of a signal.
#pragma once

#include <signal.h>
#include <time.h>

#include <cstdint>
#include <vector>

namespace board {

// The general registers as the processor held them.
struct Registers {
  uint64_t rax = 0, rbx = 0, rcx = 0, rdx = 0, rsi = 0, rdi = 0, rbp = 0, rsp = 0;
  uint64_t r8 = 0, r9 = 0, r10 = 0, r11 = 0, r12 = 0, r13 = 0, r14 = 0, r15 = 0;
  uint64_t rip = 0, rflags = 0;
};

// What the processor was doing when it raised a fault, or when the time
// bound interrupted it.
struct ProcessorFault {
  int signal = 0;            // SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGTRAP; 0 for the time bound
  int code = 0;              // the signal's si_code
  uint64_t instruction = 0;  // where the faulting instruction lies
  uint64_t address = 0;      // the address the processor named: accessed, or fetched from
  uint64_t stack = 0;        // the stack pointer
  uint64_t error_code = 0;   // page-fault error code: bit 1 write, bit 4 instruction fetch
  bool in_board = false;     // raised in the board's own code, called by the firmware
  Registers registers;       // all of them, at the faulting instruction

  static constexpr uint64_t kWriteAccess = 0x2;
  static constexpr uint64_t kInstructionFetch = 0x10;
};

class FaultTrap {
 public:
  // Called on the alternate signal stack; must not return.
  using FaultHandler = void (*)(const ProcessorFault &fault);
  // The signals handled: five raised by faults and the timer's.
  static constexpr size_t kSignals = 6;

  FaultTrap();
  ~FaultTrap();
  FaultTrap(const FaultTrap &) = delete;
  FaultTrap &operator=(const FaultTrap &) = delete;

  // Before the firmware runs: installs the handlers. Faults go to on_fault,
  // a spent bound to on_time_limit.
  void arm(FaultHandler on_fault, FaultHandler on_time_limit);
  // On the firmware's stack, as it starts: faults are the firmware's from
  // here, and the bound of processor seconds (none when 0) starts.
  void enterFirmware(double cpu_seconds);
  // Stops catching; the firmware no longer runs. Safe to call twice.
  void leaveFirmware();
  // Back on the host's stack: the handlers that were there before return.
  void disarm();

  // The firmware calls into the board: a spent bound waits until it returns,
  // so that the boot never ends inside the board's own code.
  void enterBoard() { board_depth_ = board_depth_ + 1; }
  // TRUE when the bound was spent while the firmware was in the board.
  bool leaveBoard();

 private:
  static void onFault(int signal, siginfo_t *info, void *context);
  static void onTimer(int signal, siginfo_t *info, void *context);
  void restartTimer(double seconds);

  std::vector<uint8_t> alternate_stack_;
  stack_t previous_stack_{};
  struct sigaction previous_[kSignals] {};
  timer_t timer_{};
  bool timer_created_ = false;
  bool armed_ = false;
  FaultHandler on_fault_ = nullptr;
  FaultHandler on_time_limit_ = nullptr;
  volatile sig_atomic_t firmware_running_ = 0;
  volatile sig_atomic_t board_depth_ = 0;
  volatile sig_atomic_t limit_pending_ = 0;
  volatile sig_atomic_t retries_ = 0;
};

}  // namespace board
