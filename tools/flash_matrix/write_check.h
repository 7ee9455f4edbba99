// What a boot wrote where nothing gave it the right to: CMOS bits no owner
// of the CMOS map holds, and permanent RAM outside the HOB list and the
// allocations it records (the stacks among them), where the decompress
// PPI's scratch, which borrows the free heap behind the list, counts as the
// list's. Flash needs no check of
// its own: the board maps it read-only, so a write to it is a fault the
// board reports with its address and the PEIM that made it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/peisim/model/boot_summary.h"

namespace flash_matrix {

struct StrayWrite {
  std::string what;                // "CMOS register 0x20, bits 0xFF (0x00 to 0x5A)", "memory at 0x54000000"
  std::string module;              // the PEIM that was running, "the core" when none was, "" when not known
  std::optional<uint64_t> memory;  // the byte of RAM, for a write to memory
};

// The first stray write of the boot, CMOS first, or nullopt. Permanent RAM
// is compared with the zeros a power cycle leaves after the boot, so a
// write of zero there goes unseen, and who wrote is not known from it: see
// memoryWriter.
std::optional<StrayWrite> findStrayWrite(const peisim::BootSummary &summary);

// Who wrote the stray byte at `address`, from the same boot run again with
// its page read-only (`watched`): the first write to the page faults and
// names its module, unless it was a write the boot may make there, and then
// "" (not known).
std::string memoryWriter(const peisim::BootSummary &first, const peisim::BootSummary &watched, uint64_t address);

// "CMOS register 0x20, bits 0xFF (0x00 to 0x5A) by FaultPeim".
std::string describe(const StrayWrite &stray);

}  // namespace flash_matrix
