// Which processor a flash image's PEI core is built for, read from the
// image of its PEI_CORE file: what tells an image for the emulated board
// (x64, entered natively) from one for QEMU's q35 machine (ia32).
#pragma once

#include <cstdint>
#include <optional>

#include "image/bytes.h"

namespace peisim {

// The machine field of the first PEI_CORE file's PE32 or TE image in the
// image's volumes; nullopt without one, or when it cannot be parsed.
std::optional<uint16_t> peiCoreMachine(image::ByteView flash);

}  // namespace peisim
