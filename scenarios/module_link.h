// The link of the sample modules to the program that runs them on the
// board: the PEI_CORE stub's call into this program's core and the CPU HOB
// PEIM's CPUID, which the board answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace scenarios {

// Links modules to this program: writes the address of its core main
// routine after every core link marker (the PEI_CORE stubs' data) and that of
// the board's CPUID after every CPUID link marker (the CPU HOB PEIM's). The
// markers may lie at any 4-byte boundary: PE images sit at 4-byte
// boundaries of their sections. Returns how many links it wrote.
size_t linkModules(std::span<uint8_t> bytes);

}  // namespace scenarios
