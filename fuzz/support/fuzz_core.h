// A core record on the board, set up afresh for every input as the core's
// first entry leaves it, for harnesses that call the core's services.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/pei_core_private.h"

namespace fuzz {

// Permanent memory a FuzzCore installs when asked: pages for decompressed
// sections and loaded images come from here.
inline constexpr uint32_t kMemoryBase = 0x50000000;
inline constexpr uint32_t kMemorySize = 0x01000000;

class FuzzCore {
 public:
  // The record with its own PPIs (LoadFile, loaded image) installed; with
  // memory, permanent memory installed as well.
  explicit FuzzCore(bool with_memory);

  PEI_CORE_PRIVATE *core() const { return core_; }
  const EFI_PEI_SERVICES **services() const { return PeiServicesOf(core_); }
  // Installs a PPI under a GUID; the descriptor lives as long as the process.
  void installPpi(const EFI_GUID &guid, const void *ppi);

 private:
  PEI_CORE_PRIVATE *core_;
};

// A PEIM file around a body (its section stream): the FFS header with the
// size and type set, nothing else.
std::vector<uint8_t> peimFile(const uint8_t *body, size_t size);

// One section of a type around its data.
std::vector<uint8_t> oneSection(uint8_t type, const uint8_t *data, size_t size);

}  // namespace fuzz
