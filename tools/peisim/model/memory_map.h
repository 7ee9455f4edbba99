// The board's temporary and permanent RAM as a finished boot left them: SEC's
// page, the HOB lists and their pool blocks, the free ranges, the stacks and
// how deep they went, the page allocations and the images loaded into them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/peisim/model/boot_summary.h"

namespace peisim {

struct MemoryRegionView {
  // "sec", "hob-list", "pool", "free", "stack", "stack-used", "pages", "image".
  std::string kind;
  std::string name;  // readable label
  uint64_t start = 0;
  uint64_t size = 0;
  int depth = 0;  // 0: a part of the RAM; 1: inside the part listed before it
};

struct RamView {
  std::string name;  // "temporary RAM", "permanent RAM"
  uint64_t start = 0;
  uint64_t size = 0;
  std::vector<MemoryRegionView> regions;  // in address order, parts before their insides
};

// Temporary RAM always; permanent RAM once memory was installed.
std::vector<RamView> memoryMap(const BootSummary &summary);

}  // namespace peisim
