#include "tools/peisim/model/firmware_memory.h"

#include <link.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "board/board.h"

namespace peisim {

namespace {

using Range = std::pair<uint64_t, uint64_t>;  // [first, end)

// The readable segments of this program, as the loader mapped them.
const std::vector<Range> &programSegments() {
  static const std::vector<Range> segments = [] {
    std::vector<Range> found;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *out) {
          // The first object is the program itself; its name is empty.
          if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') return 1;
          for (size_t index = 0; index < info->dlpi_phnum; index++) {
            const ElfW(Phdr) &header = info->dlpi_phdr[index];
            if (header.p_type != PT_LOAD || (header.p_flags & PF_R) == 0) continue;
            uint64_t first = info->dlpi_addr + header.p_vaddr;
            static_cast<std::vector<Range> *>(out)->emplace_back(first, first + header.p_memsz);
          }
          return 1;
        },
        &found);
    return found;
  }();
  return segments;
}

}  // namespace

bool readableMemory(uint64_t address, uint64_t length) {
  if (address + length < address) return false;
  const board::PhysicalMemory &memory = board::Board::instance().memory();
  if (memory.isRam(address, length) || memory.flash().contains(address, length)) return true;
  return std::any_of(programSegments().begin(), programSegments().end(), [&](const Range &segment) {
    return address >= segment.first && address + length <= segment.second;
  });
}

uint64_t readableLength(uint64_t address, uint64_t limit) {
  // Regions are large and few: halve the span until it fits.
  uint64_t length = limit;
  while (length != 0 && !readableMemory(address, length)) length /= 2;
  if (length == 0) return 0;
  // Grow back in smaller steps to the end of the region.
  for (uint64_t step = length / 2; step != 0; step /= 2) {
    if (length + step <= limit && readableMemory(address, length + step)) length += step;
  }
  return length;
}

}  // namespace peisim
