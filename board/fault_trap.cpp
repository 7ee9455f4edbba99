/*
 * Turns signals raised while the firmware runs into calls of the board's two handlers. arm
 * installs the signal handlers, enterFirmware marks the firmware as running and starts the time
 * bound, and leaveFirmware and disarm undo these in turn. onFault and onTimer find the armed
 * object through gTrap, act only while firmware_running_ is set, and hand over a ProcessorFault
 * built by faultFrom. A nonzero board_depth_ makes a spent bound wait, while a fault is passed on
 * at once with in_board set.
 */
#include "board/fault_trap.h"

#include <ucontext.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#if defined(PEI_SANITIZE)
#include <sanitizer/asan_interface.h>
#endif

namespace board {

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
constexpr int kTimerSignal = SIGVTALRM;
// Handlers run with the sanitizers' instrumentation: room for that.
constexpr size_t kAlternateStackSize = 256 * 1024;
// A bound spent while the firmware is in the board is retried this often,
// a millisecond apart, to catch it in its own code, before it ends the boot
// when the firmware returns from the board.
constexpr int kTimerRetries = 20;
constexpr double kRetryInterval = 0.001;

// Signal handlers take no pointer; there is one board per process.
FaultTrap *gTrap = nullptr;

}  // namespace

// previous_ is filled in the order of kFaultSignals, with the timer's old action in the last slot:
// five fault signals plus one make six.
static_assert(std::size(kFaultSignals) + 1 == FaultTrap::kSignals, "a slot for each handler replaced");

namespace {

// Reads the interrupted state from the context the kernel saved for the handler, not from the
// handler's own registers. The time bound passes signal 0, which also keeps the breakpoint
// adjustment from applying.
ProcessorFault faultFrom(int signal, const siginfo_t *info, const void *context) {
  const auto *machine = &static_cast<const ucontext_t *>(context)->uc_mcontext;
  ProcessorFault fault;
  fault.signal = signal;
  fault.code = info->si_code;
  fault.instruction = static_cast<uint64_t>(machine->gregs[REG_RIP]);
  fault.stack = static_cast<uint64_t>(machine->gregs[REG_RSP]);
  fault.error_code = static_cast<uint64_t>(machine->gregs[REG_ERR]);
  fault.address = reinterpret_cast<uintptr_t>(info->si_addr);
  auto reg = [machine](int index) { return static_cast<uint64_t>(machine->gregs[index]); };
  fault.registers = {reg(REG_RAX), reg(REG_RBX), reg(REG_RCX), reg(REG_RDX), reg(REG_RSI), reg(REG_RDI),
                     reg(REG_RBP), reg(REG_RSP), reg(REG_R8),  reg(REG_R9),  reg(REG_R10), reg(REG_R11),
                     reg(REG_R12), reg(REG_R13), reg(REG_R14), reg(REG_R15), reg(REG_RIP), reg(REG_EFL)};
  // A breakpoint reports the instruction after it.
  if (signal == SIGTRAP && fault.instruction != 0) fault.instruction--;
  return fault;
}

}  // namespace

// The timer counts the processor time of the process, so time spent asleep does not use up the
// bound. If it cannot be created, boots run without a bound.
FaultTrap::FaultTrap() : alternate_stack_(kAlternateStackSize) {
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = kTimerSignal;
  timer_created_ = timer_create(CLOCK_PROCESS_CPUTIME_ID, &event, &timer_) == 0;
}

FaultTrap::~FaultTrap() {
  disarm();
  if (timer_created_) timer_delete(timer_);
}

// Nothing is taken for the firmware's until enterFirmware sets firmware_running_. The state is
// cleared and gTrap set before the first handler goes in, so a handler never meets leftovers of an
// earlier run.
void FaultTrap::arm(FaultHandler on_fault, FaultHandler on_time_limit) {
  if (armed_) throw std::logic_error("board: the fault trap is already armed");
  on_fault_ = on_fault;
  on_time_limit_ = on_time_limit;
  board_depth_ = 0;
  limit_pending_ = 0;
  retries_ = 0;
  gTrap = this;

  // A firmware stack that has run into its guard has no room for a signal frame, so the handlers
  // need a stack of their own.
  stack_t stack{};
  stack.ss_sp = alternate_stack_.data();
  stack.ss_size = alternate_stack_.size();
  sigaltstack(&stack, &previous_stack_);
  struct sigaction action {};
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  action.sa_sigaction = onFault;
  size_t slot = 0;
  for (int signal : kFaultSignals) sigaction(signal, &action, &previous_[slot++]);
  action.sa_sigaction = onTimer;
  sigaction(kTimerSignal, &action, &previous_[slot]);
  armed_ = true;
}

// The flag is set before the timer starts: onTimer ignores an expiry while the flag is 0, and a
// one-shot timer would not fire again.
void FaultTrap::enterFirmware(double cpu_seconds) {
  firmware_running_ = 1;
  if (cpu_seconds > 0) restartTimer(cpu_seconds);
}

// Sets a single expiry, as it_interval stays zero: 2.5 seconds become 2 s and 500000000 ns.
void FaultTrap::restartTimer(double seconds) {
  if (!timer_created_) return;
  itimerspec expiry{};
  double whole = std::floor(seconds);
  expiry.it_value.tv_sec = static_cast<time_t>(whole);
  expiry.it_value.tv_nsec = static_cast<long>((seconds - whole) * 1e9);
  // An all-zero expiry would stop the timer instead of firing it, so a tiny bound is raised to one
  // nanosecond.
  if (expiry.it_value.tv_sec == 0 && expiry.it_value.tv_nsec == 0) expiry.it_value.tv_nsec = 1;
  timer_settime(timer_, 0, &expiry, nullptr);
}

// Clearing the flag first makes onTimer ignore an expiry that arrives before the timer is stopped.
void FaultTrap::leaveFirmware() {
  firmware_running_ = 0;
  if (timer_created_) {
    itimerspec stop{};
    timer_settime(timer_, 0, &stop, nullptr);
  }
}

// Must run off the alternate stack, because sigaltstack refuses to replace a stack in use. Does
// nothing when not armed, which lets the destructor call it unconditionally.
void FaultTrap::disarm() {
  if (!armed_) return;
  leaveFirmware();
  size_t slot = 0;
  for (int signal : kFaultSignals) sigaction(signal, &previous_[slot++], nullptr);
  sigaction(kTimerSignal, &previous_[slot], nullptr);
  sigaltstack(&previous_stack_, nullptr);
#if defined(PEI_SANITIZE)
  // A handler that ended the boot never unwound its frames.
  ASAN_UNPOISON_MEMORY_REGION(alternate_stack_.data(), alternate_stack_.size());
#endif
  armed_ = false;
  gTrap = nullptr;
}

// Calls into the board can nest. Only the return of the outermost one reports a spent bound, since
// only then is the firmware's own code next to run.
bool FaultTrap::leaveBoard() {
  board_depth_ = board_depth_ - 1;
  return board_depth_ == 0 && limit_pending_ != 0;
}

void FaultTrap::onFault(int signal, siginfo_t *info, void *context) {
  FaultTrap *trap = gTrap;
  if (trap == nullptr || trap->firmware_running_ == 0) {
    // Not the firmware's: the fault repeats under the handling it had before.
    size_t slot = 0;
    while (kFaultSignals[slot] != signal) slot++;
    if (trap != nullptr) {
      // Only this signal gets its earlier action back; the other handlers stay installed.
      sigaction(signal, &trap->previous_[slot], nullptr);
    } else {
      ::signal(signal, SIG_DFL);
    }
    return;
  }
  ProcessorFault fault = faultFrom(signal, info, context);
  fault.in_board = trap->board_depth_ > 0;
  // From here on the firmware no longer counts as running, so a different fault signal raised
  // while the report is made goes to its earlier action.
  trap->leaveFirmware();
  trap->on_fault_(fault);
}

void FaultTrap::onTimer(int signal, siginfo_t *info, void *context) {
  FaultTrap *trap = gTrap;
  if (trap == nullptr || trap->firmware_running_ == 0) return;
  (void)signal;
  ProcessorFault fault = faultFrom(0, info, context);
  // si_addr and si_code describe a fault only for fault signals; for a timer expiry they would
  // mislead the report.
  fault.address = 0;
  fault.code = 0;
  if (trap->board_depth_ > 0) {
    // Twenty retries of 1 ms give the firmware about 20 ms of processor time to get back to its
    // own code. After that no timer is set again, and leaveBoard reports the pending limit.
    if (trap->retries_ < kTimerRetries) {
      trap->retries_ = trap->retries_ + 1;
      trap->restartTimer(kRetryInterval);
    } else {
      trap->limit_pending_ = 1;
    }
    return;
  }
  trap->leaveFirmware();
  trap->on_time_limit_(fault);
}

}  // namespace board
