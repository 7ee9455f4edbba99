/*
 * Translates boot-mode names into their codes and places a chosen code in the CMOS register set
 * aside for the request.
 */
#include "tools/peisim/boot_mode.h"

#include "peims/sample_guids.h"

namespace peisim {

const std::map<std::string, uint8_t> &bootModeNames() {
  static const std::map<std::string, uint8_t> kNames = {{"normal", 0},
                                                        {"s3", BOOT_ON_S3_RESUME},
                                                        {"s4", BOOT_ON_S4_RESUME},
                                                        {"recovery", BOOT_IN_RECOVERY_MODE},
                                                        {"flash-update", BOOT_ON_FLASH_UPDATE}};
  return kNames;
}

void requestBootMode(board::RtcCmos &cmos, uint8_t mode) {
  // CMOS is copied, changed in one byte and loaded back whole, so the other registers keep their
  // values.
  std::array<uint8_t, board::RtcCmos::kSize> bytes = cmos.contents();
  bytes[SAMPLE_BOOT_MODE_CMOS_REGISTER] = mode;
  cmos.loadContents(bytes);
}

}  // namespace peisim
