#include "board/firmware_context.h"

#include <cstdlib>
#include <stdexcept>

namespace board {

namespace {
// ucontext entry points take no pointer; there is one board per process.
FirmwareContext *gCurrent = nullptr;
}  // namespace

void FirmwareContext::trampoline() {
  gCurrent->body_();
  gCurrent->halt();
}

void FirmwareContext::run(void *stack, size_t size, std::function<void()> body) {
  if (running_) throw std::logic_error("board: the firmware is already running");
  body_ = std::move(body);
  if (getcontext(&firmware_) != 0) throw std::runtime_error("board: getcontext failed");
  firmware_.uc_stack.ss_sp = stack;
  firmware_.uc_stack.ss_size = size;
  firmware_.uc_link = nullptr;
  makecontext(&firmware_, trampoline, 0);
  gCurrent = this;
  running_ = true;
  swapcontext(&host_, &firmware_);
  running_ = false;
  gCurrent = nullptr;
  body_ = nullptr;
}

void FirmwareContext::halt() {
  if (!running_) std::abort();
  swapcontext(&abandoned_, &host_);
  std::abort();  // an abandoned firmware context is never resumed
}

}  // namespace board
