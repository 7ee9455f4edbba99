// The DVAR store the demo image carries: copy A active with the items of
// this boot, copy B an older copy being retired. The keys below are items
// the data store's tests and a demo boot read.
#pragma once

#include <cstdint>

#include "image/bytes.h"
#include "image/flash.h"

namespace image {

// Items of the platform namespace in copy A.
inline constexpr uint32_t kDemoIndicatorSettingKey = 0x9042;   // 1 byte: 0x01
inline constexpr uint32_t kDemoPackedFlagSetKey = 0x1042;      // packed F8 FF FF FF: reads 1
inline constexpr uint32_t kDemoPackedFlagClearKey = 0x1043;    // packed F4 FF FF FF: reads 0
inline constexpr uint32_t kDemoOverriddenDefaultKey = 0x0200;  // 2 bytes 3C 00; its default is 00 00
inline constexpr uint32_t kDemoUpdatedKey = 0x0500;            // deleted 0x11, then current 0x22
inline constexpr uint32_t kDemoUpdatingKey = 0x0501;           // only an updating record: 0x33
inline constexpr uint32_t kDemoWriteOnceKey = 0x2042;          // write-once, 1 byte: 0xA1
inline constexpr uint32_t kDemoBlobKey = 0x0700;               // 300 bytes 0, 1, 2, ...

struct DemoDvar {
  Bytes copy_a;  // active
  Bytes copy_b;  // retiring, older values
};

DemoDvar demoDvar();

// Places both copies at their flash addresses.
void placeDemoDvar(FlashImage &flash);

}  // namespace image
