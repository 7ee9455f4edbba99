/*
 * Carries a std::function onto another stack by passing its address through SwitchStack to a plain
 * function that calls it.
 */
#include "tests/support/permanent_stack.h"

#include "platform/primitives.h"

namespace test {

namespace {

VOID EFIAPI callRoutine(VOID *routine, VOID *, VOID *) {
  (*static_cast<const std::function<void()> *>(routine))();
  // There is no caller's frame on the new stack to return to.
  CpuDeadLoop();
}

}  // namespace

board::BootReport runOnPermanentStack(const std::function<void()> &routine) {
  return board::Board::instance().runAsFirmware([&routine] {
    SwitchStack(callRoutine, const_cast<std::function<void()> *>(&routine), nullptr, nullptr,
                reinterpret_cast<void *>(uintptr_t{kPermanentStackTop}));
  });
}

}  // namespace test
