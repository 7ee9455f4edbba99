// Whether a flash image can start on QEMU's q35 machine at all, told before
// QEMU runs: the processor's first instruction is in the image's last 16
// bytes, just below 4 GiB, where an image made for the emulated board has
// nothing (the board's SEC is the emulator's own).
#pragma once

#include <optional>
#include <string>

#include "image/bytes.h"

namespace peisim {

// Why the image cannot start, naming what kind of image it is; nullopt when
// code lies at the reset vector.
std::optional<std::string> whyQemuCannotStart(image::ByteView flash);

}  // namespace peisim
