// Runs the firmware on a stack of the board's own memory and brings control
// back to the caller when the firmware halts.
#pragma once

#include <ucontext.h>

#include <cstddef>
#include <functional>

namespace board {

class FirmwareContext {
 public:
  // Runs body on [stack, stack + size) until it returns or halt() is called.
  void run(void *stack, size_t size, std::function<void()> body);

  // Called on the firmware's stack: abandons it and resumes run()'s caller.
  [[noreturn]] void halt();

  bool running() const { return running_; }

 private:
  static void trampoline();

  ucontext_t host_{};
  ucontext_t firmware_{};
  ucontext_t abandoned_{};
  std::function<void()> body_;
  bool running_ = false;
};

}  // namespace board
