// The corrupt-flash boot matrix: every region of the demo image damaged in
// turn (bits flipped, zeroed, erased), each damaged image booted in a child
// process with a time limit, and what each boot did, one row per boot.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image/bytes.h"
#include "tools/peisim/demo_image.h"

namespace peisim {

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

struct MatrixRow {
  size_t index = 0;  // the case's number
  FlashRegion region;
  Damage damage;
  // How a sound boot ended ("halted" in the firmware's dead loop, "handed
  // off" to the DXE core, "reset", "returned"), or "fault: KIND" (a fault
  // the board caught or a bound it enforced, as peisim boot reports it),
  // "crash (signal N)", "hang", or "error: ..." when the board refused the
  // image.
  std::string outcome;
  bool sound = false;  // no fault, no crash, no hang
  uint32_t peims_started = 0;
  uint32_t peims_not_started = 0;
  bool dispatch_ended = false;
  bool memory_installed = false;  // the switch to permanent memory happened
  uint8_t last_post_code = 0;
};

// Boots `flash` in a child process, at most `seconds` long.
MatrixRow bootDamaged(const DemoImage &demo, const image::Bytes &flash, unsigned seconds);

// Which cases of the matrix run: each n-th, or one alone (to look at it in
// a debugger, which can follow the one child).
struct MatrixSelection {
  size_t every = 1;
  std::optional<size_t> only;
};

// Every region with every damage, numbered in that order from 0.
std::vector<MatrixRow> runMatrix(const DemoImage &demo, unsigned seconds, const MatrixSelection &selection = {},
                                 const std::function<void(const MatrixRow &)> &progress = {});

std::string matrixToText(const std::vector<MatrixRow> &rows);

}  // namespace peisim
