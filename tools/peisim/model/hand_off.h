// What the boot handed to the DXE core: the processor state and page tables
// the board found at the long-mode landing, the HOB list in RCX decoded, and
// the sample DXE core's own summary of that list, read back from its image.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "board/board.h"
#include "image/manifest/module_file.h"
#include "peims/dxe_core_summary.h"
#include "tools/peisim/model/hob_decoder.h"

namespace peisim {

struct HandOff {
  board::LongModeLanding landing;
  DecodedHobList hob_list;
  // The summary record the DXE core left in its image, found through the
  // module HOB; absent when the DXE core did not run or is not the sample.
  std::optional<SAMPLE_DXE_SUMMARY> dxe_summary;
  uint64_t dxe_summary_address = 0;
  // The summary counts the same HOBs by type and names the same module as
  // the decoded list.
  bool summary_agrees = false;
  // The board's own records of the jump: the firmware's register writes,
  // the walk of its page tables and the DXE core's return. A machine that
  // only reports the processor as the DXE core found it (QEMU) has none.
  bool board_records = true;
};

// Nothing when the firmware never jumped into long mode.
std::optional<HandOff> inspectHandOff(const board::BootReport &report, const std::vector<image::ModuleFile> &modules);

}  // namespace peisim
