// The corrupt-flash boot matrix: each damaged image of the demo booted in
// a child process with a time limit, and what each boot did, one row per
// boot, judged as `peisim boot` judges a boot and by what it wrote.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image/bytes.h"
#include "scenarios/corrupt_flash.h"

namespace flash_matrix {

struct MatrixRow {
  size_t index = 0;  // the case's number
  scenarios::FlashRegion region;
  scenarios::Damage damage;
  // How a sound boot ended ("halted" in the firmware's dead loop, "handed
  // off" to the DXE core, "reset", "returned"), or "fault: KIND" (a fault
  // the board caught or a bound it enforced, as peisim boot reports it),
  // "stray write" (the boot wrote CMOS bits no owner holds or RAM nothing
  // gave it), "crash (signal N)", "hang", or "error: ..." when the board
  // refused the image.
  std::string outcome;
  // Where a fault or a stray write was and who made it: "at 0xFFF01000 by
  // FaultPeim (...)", "CMOS register 0x20, bits 0xFF (0x00 to 0x5A) by ...".
  std::string detail;
  bool sound = false;  // no fault, no stray write, no crash, no hang
  uint32_t peims_started = 0;
  uint32_t peims_not_started = 0;
  bool dispatch_ended = false;
  bool memory_installed = false;  // the switch to permanent memory happened
  uint8_t last_post_code = 0;
};

// Boots `flash` in a child process, at most `seconds` long.
MatrixRow bootDamaged(const scenarios::DemoImage &demo, const image::Bytes &flash, unsigned seconds);

// Which cases of the matrix run: each n-th, or one alone (to look at it in
// a debugger, which can follow the one child).
struct MatrixSelection {
  size_t every = 1;
  std::optional<size_t> only;
};

// Every region with every damage, numbered in that order from 0.
std::vector<MatrixRow> runMatrix(const scenarios::DemoImage &demo, unsigned seconds,
                                 const MatrixSelection &selection = {},
                                 const std::function<void(const MatrixRow &)> &progress = {});

std::string matrixToText(const std::vector<MatrixRow> &rows);

}  // namespace flash_matrix
