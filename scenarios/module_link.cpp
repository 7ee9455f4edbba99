/*
 * Links module images in place: it searches their bytes for 8-byte markers and writes a function's
 * address into the 8 bytes after each one.
 */
#include "scenarios/module_link.h"

#include <cstring>

#include "core/pei_main.h"
#include "peims/sample_guids.h"
#include "platform/primitives.h"

namespace scenarios {

namespace {

// A module's CPUID instruction as the board answers it.
void EFIAPI boardCpuid(UINT32 leaf, UINT32 *registers) {
  Cpuid(leaf, &registers[0], &registers[1], &registers[2], &registers[3]);
}

size_t linkMarker(std::span<uint8_t> bytes, uint64_t marker, uint64_t address) {
  size_t linked = 0;
  // Marker and address slot take 16 bytes together, and the bound keeps the write inside the span:
  // in 20 bytes, offsets 0 and 4 are tried.
  for (size_t at = 0; at + 2 * sizeof(uint64_t) <= bytes.size(); at += sizeof(uint32_t)) {
    if (std::memcmp(bytes.data() + at, &marker, sizeof(marker)) != 0) continue;
    std::memcpy(bytes.data() + at + sizeof(marker), &address, sizeof(address));
    linked++;
  }
  return linked;
}

}  // namespace

size_t linkModules(std::span<uint8_t> bytes) {
  return linkMarker(bytes, SAMPLE_CORE_LINK_MARKER, reinterpret_cast<uintptr_t>(&PeiCore)) +
         linkMarker(bytes, SAMPLE_CPUID_LINK_MARKER, reinterpret_cast<uintptr_t>(&boardCpuid));
}

}  // namespace scenarios
