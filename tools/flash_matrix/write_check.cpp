#include "tools/flash_matrix/write_check.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "board/board.h"
#include "image/hex_text.h"
#include "pei_hob.h"
#include "platform/cmos_map.h"

namespace flash_matrix {

namespace {

using image::hexText;

// The PEIM whose code was running after `debug_events` debug events: the
// innermost start that had not returned by then.
std::string runningAt(const peisim::DispatchLog &log, uint32_t debug_events) {
  const peisim::PeimStart *running = nullptr;
  for (const peisim::PeimStart &start : log.starts) {
    if (start.event >= debug_events) break;
    bool returned = start.returned_status.has_value() && start.end_event < debug_events;
    if (!returned) running = &start;
  }
  return running != nullptr ? peisim::peimLabel(running->peim) : "the core";
}

// Bits of a CMOS register a write may change: those some owner holds (the
// manager's range is the manager's wherever no field names the bits), and
// those the data store's reload clears, when they become 0.
std::optional<StrayWrite> strayCmosWrite(const peisim::BootSummary &summary) {
  for (const board::CmosWrite &write : summary.report.cmos_writes) {
    const uint8_t changed = write.before ^ write.after;
    uint8_t allowed = CmosClaimedBits(write.reg);
    if (CmosIsManaged(write.reg)) allowed = 0xFF;
    allowed |= static_cast<uint8_t>(CmosReloadBits(write.reg, FALSE) & ~write.after);
    const uint8_t stray = changed & static_cast<uint8_t>(~allowed);
    if (stray == 0) continue;
    return StrayWrite{"CMOS register " + hexText(write.reg, 2) + ", bits " + hexText(stray, 2) + " (" +
                          hexText(write.before, 2) + " to " + hexText(write.after, 2) + ")",
                      runningAt(summary.dispatch, write.debug_events)};
  }
  return std::nullopt;
}

// The decompress PPI borrows the free heap for its scratch, at most this
// much from the free bottom of the moment; the free bottom only grows, so
// every call's scratch ends within this much of where it stands at the end.
constexpr uint64_t kDecoderScratch = 0x10000;

// Ranges of permanent RAM the boot may have written: the HOB list, the
// decoders' scratch behind it, and what its memory allocations describe.
std::vector<std::pair<uint64_t, uint64_t>> writableRanges(const peisim::BootSummary &summary) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  if (!summary.hob_list.hobs.empty()) {
    ranges.emplace_back(summary.hob_list.hobs.front().address, summary.phit.free_bottom + kDecoderScratch);
  }
  for (const peisim::DecodedHob &hob : summary.hob_list.hobs) {
    if (hob.type == EFI_HOB_TYPE_MEMORY_ALLOCATION) ranges.emplace_back(hob.start, hob.start + hob.size);
  }
  std::sort(ranges.begin(), ranges.end());
  return ranges;
}

// The first byte of [from, to) that is not zero, guard pages skipped.
std::optional<uint64_t> firstWritten(const board::PhysicalMemory &memory, uint64_t from, uint64_t to) {
  constexpr uint64_t kPage = 4096;
  for (uint64_t at = from; at < to;) {
    const uint64_t page_end = std::min((at / kPage + 1) * kPage, to);
    static constexpr uint8_t kZeros[kPage] = {};
    const auto *begin = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(at));
    // A page compares whole first: the library's comparison is fast even
    // where this is built without optimisation, and most pages are clean.
    if (memory.guardAt(at) == nullptr && std::memcmp(begin, kZeros, page_end - at) != 0) {
      const auto *found = std::find_if(begin, begin + (page_end - at), [](uint8_t byte) { return byte != 0; });
      return at + static_cast<uint64_t>(found - begin);
    }
    at = page_end;
  }
  return std::nullopt;
}

std::optional<StrayWrite> strayMemoryWrite(const peisim::BootSummary &summary) {
  const board::PhysicalMemory &memory = board::Board::instance().memory();
  const board::MemoryRegion &ram = memory.permanentRam();
  uint64_t at = ram.base;
  const uint64_t end = uint64_t{ram.base} + ram.size;
  for (const auto &[first, last] : writableRanges(summary)) {
    if (first > at) {
      if (std::optional<uint64_t> written = firstWritten(memory, at, std::min(first, end))) {
        return StrayWrite{"memory at " + hexText(*written, 8), "", *written};
      }
    }
    at = std::max(at, last);
  }
  if (at < end) {
    if (std::optional<uint64_t> written = firstWritten(memory, at, end)) {
      return StrayWrite{"memory at " + hexText(*written, 8), "", *written};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<StrayWrite> findStrayWrite(const peisim::BootSummary &summary) {
  if (std::optional<StrayWrite> cmos = strayCmosWrite(summary)) return cmos;
  return strayMemoryWrite(summary);
}

std::string memoryWriter(const peisim::BootSummary &first, const peisim::BootSummary &watched, uint64_t address) {
  constexpr uint64_t kPage = 4096;
  if (!watched.fault || !watched.fault->data) return "";
  const uint64_t faulted = watched.fault->data->address;
  if (faulted / kPage != address / kPage) return "";
  for (const auto &[from, to] : writableRanges(first)) {
    if (faulted >= from && faulted < to) return "";
  }
  return watched.fault->running ? peisim::peimLabel(watched.fault->running->peim) : "the core";
}

std::string describe(const StrayWrite &stray) {
  return stray.module.empty() ? stray.what : stray.what + " by " + stray.module;
}

}  // namespace flash_matrix
