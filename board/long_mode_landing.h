// What the board checks and records when the firmware jumps into long mode to
// enter the DXE core: the processor state, the firmware's register writes
// that led there, and the page tables, walked as the processor would use
// them. The board calls the DXE core only when all of it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/cpu_model.h"
#include "board/page_table_walk.h"
#include "board/physical_memory.h"

namespace board {

// SEC's global descriptor table, which PEI runs with: a flat data segment at
// 0x30 and a 64-bit code segment at 0x38 beside the 32-bit ones.
inline constexpr uint16_t kSecGdtDataSelector = 0x30;
inline constexpr uint16_t kSecGdtCode64Selector = 0x38;

// An address the board translated through the tables before the call.
struct SampleTranslation {
  uint64_t address;
  std::optional<PageTranslation> mapped;
  bool identity() const { return mapped && mapped->physical == address; }
};

struct LongModeLanding {
  // The processor as the DXE core finds it.
  uint64_t cr0 = 0, cr3 = 0, cr4 = 0, efer = 0;
  uint16_t cs = 0, ds = 0, es = 0, ss = 0;
  uint64_t rbx = 0;  // the entry point
  uint64_t rcx = 0;  // the first argument: the HOB list
  uint64_t rsp = 0;  // at the call, after the rounding
  uint32_t entry_point = 0;
  // The firmware's control-register and EFER writes of this boot, in order.
  std::vector<RegisterWrite> register_writes;
  PageTableWalk page_tables;
  std::vector<SampleTranslation> samples;
  // Why the board did not call the DXE core; empty when it did.
  std::string refused;
  // Whether the DXE core came back, with what.
  bool returned = false;
  uint64_t return_value = 0;
};

// The state at a far jump to CodeSelector with DataSelector for the data
// segments, calling EntryPoint with Argument; `stack` is the stack pointer
// the DXE core would get. Sets `refused` when the processor could not run
// the DXE core there.
LongModeLanding inspectLongModeJump(const CpuModel &cpu, const PhysicalMemory &memory, uint16_t code_selector,
                                    uint16_t data_selector, uint32_t entry_point, uint32_t argument, uint64_t stack);

}  // namespace board
