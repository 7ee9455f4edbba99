/*
 * Copies the modelled processor state at the jump into a LongModeLanding, then checks it in
 * stages: mode bits and selectors, a walk of the whole page-table tree, translations of chosen
 * addresses, and the stack. Each stage relies on the ones before it. The first failure puts its
 * reason in `refused` and ends the inspection, so the results of later stages keep their defaults.
 */
#include "board/long_mode_landing.h"

#include <cstdio>

namespace board {

namespace {

constexpr uint64_t k4GiB = 0x100000000ull;

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Why the processor would not be in 64-bit mode after the jump, or empty.
std::string processorFault(const CpuModel &cpu, uint16_t code_selector, uint16_t data_selector) {
  // Tested from prerequisite to consequence, so the report names the earliest step that is
  // missing: with PAE and paging both off it says PAE. EFER.LMA comes after LME and PG because the
  // processor sets it itself once both are on.
  if (!cpu.features.long_mode) return "the processor has no long mode";
  if (!(cpu.cr0 & kCr0Pe)) return "protected mode is off (CR0.PE clear)";
  if (!(cpu.cr4 & kCr4Pae)) return "PAE is off (CR4.PAE clear)";
  if (!(cpu.readMsr(kMsrEfer) & kEferLme)) return "long mode is not enabled (EFER.LME clear)";
  if (!(cpu.cr0 & kCr0Pg)) return "paging is off (CR0.PG clear)";
  if (!cpu.longModeActive()) return "long mode is not active (EFER.LMA clear)";
  if (code_selector != kSecGdtCode64Selector) return "selector " + hex(code_selector) + " is not a 64-bit code segment";
  if (data_selector != kSecGdtDataSelector) return "selector " + hex(data_selector) + " is not a data segment";
  return {};
}

// Addresses that must map to themselves: 4-KiB pages below 2 MiB, 2-MiB
// pages, the top of the 32-bit space, what the DXE core is handed, and
// above 4 GiB (1-GiB pages where the processor has them) the first and last
// byte the tables map.
std::vector<uint64_t> sampleAddresses(const PageTableWalk &walk, uint32_t entry_point, uint32_t argument,
                                      uint64_t stack) {
  // These are sampled however far the identity range reaches. Tables that map only the first GiB
  // pass the walk, since a hole is no fault there, and are refused here at 0x40000000.
  std::vector<uint64_t> addresses = {0x0,        0x1000,     0x1FFFFF,    0x200000, 0x3FFFFFFF,
                                     0x40000000, 0xFFFFFFFF, entry_point, argument, stack};
  // With a top of exactly 4 GiB nothing above is mapped and sampling there would refuse usable
  // tables. A top of 0x8000000000 adds 0x100000000 and 0x7FFFFFFFFF.
  if (walk.identity_top > k4GiB) {
    addresses.push_back(k4GiB);
    addresses.push_back(walk.identity_top - 1);
  }
  return addresses;
}

}  // namespace

LongModeLanding inspectLongModeJump(const CpuModel &cpu, const PhysicalMemory &memory, uint16_t code_selector,
                                    uint16_t data_selector, uint32_t entry_point, uint32_t argument, uint64_t stack) {
  LongModeLanding landing;
  // Filled in before the first check, so that a refused landing still shows the registers and the
  // writes that led to them.
  landing.cr0 = cpu.cr0;
  landing.cr3 = cpu.cr3;
  landing.cr4 = cpu.cr4;
  landing.efer = cpu.readMsr(kMsrEfer);
  landing.cs = code_selector;
  landing.ds = landing.es = landing.ss = data_selector;
  landing.rbx = entry_point;
  landing.rcx = argument;
  landing.rsp = stack;
  landing.entry_point = entry_point;
  landing.register_writes = cpu.registerWrites();

  landing.refused = processorFault(cpu, code_selector, data_selector);
  if (!landing.refused.empty()) return landing;

  // The tables are read through plain pointers in this process, so a table page counts as readable
  // only when all of its 4 KiB lie in board RAM.
  PageTables tables(cpu.cr3, cpu.features.gib_pages,
                    [&memory](uint64_t table) { return memory.isRam(table, kPageSize4K); });
  landing.page_tables = tables.walk();
  if (!landing.page_tables.fault.empty()) {
    landing.refused = "page tables: " + landing.page_tables.fault;
    return landing;
  }
  if (landing.page_tables.not_identity != 0) {
    landing.refused = "page tables: " + std::to_string(landing.page_tables.not_identity) +
                      " pages map another address than their own";
    return landing;
  }
  for (uint64_t address : sampleAddresses(landing.page_tables, entry_point, argument, stack)) {
    landing.samples.push_back({address, tables.translate(address)});
    if (!landing.samples.back().identity()) {
      landing.refused = "page tables: " + hex(address) + " does not map to itself";
      return landing;
    }
  }
  // Tests the single byte at the stack pointer: 0x58000000, the end of permanent RAM, is already
  // outside.
  if (!memory.permanentRam().contains(stack)) landing.refused = "the stack is not in permanent RAM";
  return landing;
}

}  // namespace board
