// The cases of the corrupt-flash boot matrix: every region of the demo image
// (volume, file and section headers, file states, image headers,
// relocations, the stores, the layout table) and the damages done to each
// (bits flipped, zeroed, erased). tools/flash_matrix boots them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image/bytes.h"
#include "scenarios/demo_image.h"

namespace scenarios {

// A stretch of the flash image, by offset from the image's first byte.
struct FlashRegion {
  std::string name;  // "volume 0xFFF00000 header", "file ... state", ...
  std::string kind;  // volume header, file header, file state, section header, image header, relocations, nvram, dvar,
                     // layout table
  uint64_t offset = 0;
  uint64_t length = 0;
};

// Finds the regions of one kind in the demo image. A new kind of region (a
// store, a table) is one more finder in demoRegionFinders().
using RegionFinder = std::function<std::vector<FlashRegion>(const DemoImage &demo)>;
std::vector<RegionFinder> demoRegionFinders();
std::vector<FlashRegion> demoRegions(const DemoImage &demo);

enum class Damage { kFlipBits, kZero, kErase };
std::string damageName(Damage damage);
inline constexpr Damage kDamages[] = {Damage::kFlipBits, Damage::kZero, Damage::kErase};
void applyDamage(image::Bytes &flash, const FlashRegion &region, Damage damage);

}  // namespace scenarios
