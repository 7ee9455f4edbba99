// The CMOS file of `peisim boot --cmos FILE`: the chip's 256 bytes, raw, in
// bank order (0x00-0x7F through 0x70/0x71, 0x80-0xFF through 0x72/0x73).
// Bytes 0x00-0x0D are the clock's registers as the chip shows them; bit 7 of
// byte 0x0D is the battery (clear: dead, so the boot's power-on loses the
// chip's contents). The emulated time within the second is not kept: a
// loaded chip starts just after an update.
#pragma once

#include <string>

#include "board/board.h"

namespace peisim {

// Puts the file's bytes into the chip, or the factory state without a path
// or when the file does not exist. Throws on a file of another size or one it cannot read;
// the chip is left as it was then.
void loadCmosFile(const std::string &path, board::RtcCmos &chip);

// The clock chip as the file left it (path empty: a fresh chip), and no RTC
// power failure latched in the bridge: every run starts as a new process
// would.
void startCmos(const std::string &path, board::Board &board);

// Writes the chip's bytes to the file through a temporary file beside it,
// so a failed write leaves the old file whole.
void saveCmosFile(const std::string &path, const board::RtcCmos &chip);

}  // namespace peisim
