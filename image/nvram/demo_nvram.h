// The NVRAM store the demo image carries: a "Setup" of the size the
// firmware expects, a few ordinary variables, and a "StdDefaults" set.
#pragma once

#include "image/bytes.h"
#include "image/flash.h"

namespace image {

struct DemoNvram {
  Bytes main;    // data valid
  Bytes backup;  // an older copy, data valid, not in use
};

DemoNvram demoNvram();

// Places both copies at their flash addresses.
void placeDemoNvram(FlashImage &flash);

}  // namespace image
