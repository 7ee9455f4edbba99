// A manifest's board settings on the emulated board: the processor and boot
// mode a boot starts with and the bytes of a fresh CMOS chip; RAM and
// temporary RAM are the board's own, so a manifest that wants others is
// refused rather than booted on a board it was not made for.
#pragma once

#include <string>

#include "board/board.h"
#include "image/manifest/manifest.h"

namespace peisim {

struct BootChoices {
  bool address_width_given = false;  // on the command line, which wins
  bool boot_mode_given = false;
  bool fresh_cmos = true;  // no CMOS file was loaded
};

// Throws naming `source` when the board cannot be what the settings ask.
void applyBoardSettings(const image::BoardSettings &settings, const std::string &source, const BootChoices &choices,
                        board::Board &board, board::BootOptions &options);

}  // namespace peisim
