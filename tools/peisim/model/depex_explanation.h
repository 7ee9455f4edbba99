// Why a PEIM whose depex stayed false never ran: its expression with the
// state of each operand at the end of the boot, and one line that says what
// it waits for ("waiting for X (never installed)"), or why the core can
// never find it true (BEFORE and AFTER, which a PEI depex does not have; a
// malformed expression).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "efi_types.h"
#include "image/guid.h"

namespace peisim {

struct DepexOperand {
  std::string opcode;  // "PUSH", "BEFORE", "AFTER"
  EFI_GUID guid{};
  std::string label;  // the GUID with its name
  // PUSH: "installed", "never installed", "installed, then gone";
  // BEFORE and AFTER: "in this volume", "not in this volume".
  std::string state;
};

struct DepexExplanation {
  std::string expression;  // each operand followed by its state in brackets
  std::vector<DepexOperand> operands;
  std::string why;
};

// What the boot's PPI database held, GUIDs in their text form: those
// installed at the end, and every one installed at some time.
struct PpiHistory {
  std::set<std::string> at_end;
  std::set<std::string> ever;
};

// The explanation of the depex section of the file at `file` in the volume
// at `volume`, read from the board's memory; none when the file holds none.
std::optional<DepexExplanation> explainDepex(uint64_t file, uint64_t volume, const PpiHistory &ppis);

}  // namespace peisim
