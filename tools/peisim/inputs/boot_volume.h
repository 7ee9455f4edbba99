// Finding and checking the boot firmware volume of a flash image file.
#pragma once

#include <cstdint>

#include "image/bytes.h"

namespace peisim {

// Address of the first volume that holds a PEI_CORE file, for a flash image
// that ends at 4 GiB. Throws std::runtime_error when there is none.
uint32_t findBootVolume(image::ByteView flash);

// Throws std::runtime_error unless a volume header lies at the address.
void checkBootVolume(image::ByteView flash, uint32_t address);

}  // namespace peisim
