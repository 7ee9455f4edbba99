/*
 * Changes CMOS by copying out its contents, altering the copy and loading it back whole, so that
 * the bytes no request touches keep their values.
 */
#include "scenarios/board_requests.h"

#include "dxeipl/capsule_update.h"
#include "peims/sample_guids.h"

namespace scenarios {

void requestBootMode(board::RtcCmos &cmos, uint8_t mode) {
  std::array<uint8_t, board::RtcCmos::kSize> bytes = cmos.contents();
  bytes[SAMPLE_BOOT_MODE_CMOS_REGISTER] = mode;
  cmos.loadContents(bytes);
}

void setCapsulePending(board::RtcCmos &cmos, uint32_t value) {
  std::array<uint8_t, board::RtcCmos::kSize> bytes = cmos.contents();
  // The upper bank's indices follow the lower bank's 128 bytes.
  uint8_t *signal = bytes.data() + board::RtcCmos::kBankSize;
  for (unsigned index = 0; index < sizeof(value); index++) {
    // The shift picks out byte after byte: 0x11223344 is stored as 44 33 22 11.
    signal[CAPSULE_CMOS_VALUE + index] = static_cast<uint8_t>(value >> (8 * index));
  }
  signal[CAPSULE_CMOS_MARKER] = 0;
  cmos.loadContents(bytes);
}

}  // namespace scenarios
