#include "board/entry_break.h"

extern "C" __attribute__((noinline, used)) void break_before_entry(const char *name, uint64_t entry_point,
                                                                   uint64_t file_handle) {
  // Kept as a call with its arguments in place, whatever the optimiser sees.
  asm volatile("" : : "r"(name), "r"(entry_point), "r"(file_handle) : "memory");
}
