// The demo image as a board on its first boot sees it: both NVRAM copies
// erased, so no "MonotonicCounter" can be read.
#pragma once

#include "image/bytes.h"

namespace test {

image::Bytes withErasedNvram(image::Bytes flash);

}  // namespace test
