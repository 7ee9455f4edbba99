/*
 * Lays out a boot's RAM as named regions, one view for temporary RAM and one for permanent RAM.
 * The temporary view follows the SEC hand-off record; the permanent one combines the PHIT bounds,
 * the allocation HOBs and the list of dispatched images. Regions at depth 1 lie within the depth 0
 * region that covers their addresses, so sizes must not be summed across depths.
 */
#include "tools/peisim/model/memory_map.h"

#include <algorithm>

#include "image/guid.h"
#include "pei_hob.h"
#include "tools/peisim/model/field_values.h"
#include "tools/peisim/model/hob_decoder.h"

namespace peisim {

namespace {

constexpr EFI_GUID kStackGuid = EFI_HOB_MEMORY_ALLOC_STACK_GUID;

// Adds a region when it is not empty.
void add(RamView &ram, std::string kind, std::string name, uint64_t start, uint64_t end, int depth = 0) {
  // The comparison also drops an end below its start, whose unsigned size would wrap to a huge
  // number.
  if (end > start) ram.regions.push_back({std::move(kind), std::move(name), start, end - start, depth});
}

void addStack(RamView &ram, const std::string &name, uint64_t base, uint64_t size, uint64_t used) {
  add(ram, "stack", name, base, base + size);
  // The stack grows downwards, so use is measured from the top: base 0x1000, size 0x1000 and 0x200
  // used gives 0x1e00 to 0x2000.
  add(ram, "stack-used", "deepest use: " + sizeText(used), base + size - used, base + size, 1);
}

RamView temporaryRam(const BootSummary &summary) {
  const EFI_SEC_PEI_HAND_OFF &hand_off = summary.report.hand_off;
  RamView ram{"temporary RAM", reinterpret_cast<uintptr_t>(hand_off.TemporaryRamBase), hand_off.TemporaryRamSize, {}};
  uint64_t pei = reinterpret_cast<uintptr_t>(hand_off.PeiTemporaryRamBase);
  uint64_t pei_end = pei + hand_off.PeiTemporaryRamSize;
  uint64_t stack = reinterpret_cast<uintptr_t>(hand_off.StackBase);
  add(ram, "sec", "SEC: interrupt table and hand-off record", ram.start, pei);
  // Capped so that the list's region cannot run past PEI's part of temporary RAM.
  uint64_t list_end = std::min(pei + summary.temp_hob_bytes, pei_end);
  add(ram, "hob-list", summary.memory_installed ? "HOB list before memory (moved at the switch)" : "HOB list", pei,
      list_end);
  add(ram, "free", "free", list_end, pei_end);
  add(ram, "guard", "guard below the stack: any access faults", pei_end, stack);
  addStack(ram, "stack before memory", stack, hand_off.StackSize, summary.report.stack_used);
  return ram;
}

RamView permanentRam(const BootSummary &summary) {
  const PhitBounds &phit = summary.phit;
  RamView ram{"permanent RAM", phit.memory_bottom, phit.memory_top - phit.memory_bottom, {}};
  if (summary.memory_stack_size != 0) {
    addStack(ram, "stack after the switch", summary.memory_stack_base, summary.memory_stack_size,
             summary.memory_stack_used);
  }
  const std::vector<DecodedHob> &hobs = summary.hob_list.hobs;
  // With no HOBs the start equals the end, and add leaves the region out.
  uint64_t list = hobs.empty() ? phit.free_bottom : hobs.front().address;
  add(ram, "hob-list", "HOB list", list, phit.free_bottom);
  for (const DecodedHob &hob : hobs) {
    if (hob.type == EFI_HOB_TYPE_MEMORY_POOL) add(ram, "pool", "pool block", hob.start, hob.start + hob.size, 1);
  }
  add(ram, "free", "free", phit.free_bottom, phit.free_top);
  add(ram, "pages", "page allocations", phit.free_top, phit.memory_top);
  std::vector<MemoryRegionView> pages;
  for (const DecodedHob &hob : hobs) {
    if (hob.type != EFI_HOB_TYPE_MEMORY_ALLOCATION || hob.start < phit.free_top || hob.start >= phit.memory_top) {
      continue;
    }
    // The stack has already been added from the summary's own figures.
    if (hob.guid && image::sameGuid(*hob.guid, kStackGuid)) continue;
    // A module HOB names pages an allocation listed before already holds.
    if (std::any_of(pages.begin(), pages.end(),
                    [&](const MemoryRegionView &page) { return page.start == hob.start; })) {
      continue;
    }
    MemoryRegionView region{"pages", memoryTypeName(hob.memory_type), hob.start, hob.size, 1};
    // An image the loader copied lies at the start of its pages.
    for (const LoadedImage &image : summary.dispatch.images) {
      if (!image.in_place && image.address == hob.start) {
        region.kind = "image";
        region.name = (image.peim.name.empty() ? image::formatGuid(image.peim.guid) : image.peim.name) + " image";
      }
    }
    pages.push_back(region);
  }
  // HOBs come in list order, which need not follow addresses, so the pages are sorted before they
  // are appended.
  std::sort(pages.begin(), pages.end(), [](const auto &a, const auto &b) { return a.start < b.start; });
  ram.regions.insert(ram.regions.end(), pages.begin(), pages.end());
  return ram;
}

}  // namespace

std::vector<RamView> memoryMap(const BootSummary &summary) {
  std::vector<RamView> map = {temporaryRam(summary)};
  // The permanent view depends on the PHIT bounds and is added only if the core was found and
  // memory was installed.
  if (summary.core_found && summary.memory_installed) map.push_back(permanentRam(summary));
  return map;
}

}  // namespace peisim
