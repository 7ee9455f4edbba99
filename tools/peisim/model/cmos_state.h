// What a boot left in the clock chip and in the CMOS manager: the chip's 256
// bytes, its clock, the manager's status, checksum and tables, and the
// tokens with the values the bytes give them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/peisim/model/boot_summary.h"

namespace peisim {

using CmosBytes = std::array<uint8_t, 256>;

struct CmosClock {
  std::string time;  // YYYY-MM-DD hh:mm:ss, as the chip counts it
  bool bcd = true;
  bool hours_24 = true;
  // Every field a number the chip could count to (in BCD, decimal digits):
  // a chip that lost its power reads garbage.
  bool valid = true;
};

// The registers of the clock's fields, seconds first, the century last.
inline constexpr uint8_t kClockRegisters[] = {0x00, 0x02, 0x04, 0x07, 0x08, 0x09, 0x32};

// The manager as the boot left it: the record the PPI database names, and
// the tables it worked on (its HOB's copies once they exist).
struct CmosManagerState {
  uint32_t address = 0;
  uint32_t status = 0;
  uint16_t checksum = 0;  // the last one it computed
  std::optional<uint32_t> hob;
  // The tables without their placeholder entry 0.
  std::vector<uint16_t> tokens;
  std::vector<uint16_t> persistent;
  std::vector<uint16_t> no_checksum;
};

struct CmosToken {
  uint16_t token;
  uint16_t reg;
  uint8_t position;
  uint8_t width;
  uint8_t value;
  std::string use;  // what the manager keeps in it, or empty
};

struct CmosBoot {
  unsigned number = 0;
  std::string end;
  CmosBytes before{};  // the chip before the boot's power-on
  CmosBytes after{};
  CmosClock clock;
  std::optional<CmosManagerState> manager;
  std::vector<CmosToken> tokens;
};

// The manager's record from the PPIs the boot installed; none when there is
// no CMOS manager PPI or its record is not in board RAM.
std::optional<CmosManagerState> inspectCmosManager(const BootSummary &summary);

CmosClock decodeClock(const CmosBytes &bytes);

// Every token (width 1 to 8) of the manager's table, or of the firmware's
// own when there is no manager, with its value in the bytes.
std::vector<CmosToken> decodeTokens(const std::optional<CmosManagerState> &manager, const CmosBytes &bytes);

// The CMOS manager's address as it leaves it in the chip, and the checksum
// the chip holds.
uint32_t managerAddressIn(const CmosBytes &bytes);
uint16_t storedChecksum(const CmosBytes &bytes);

// The names of the bits set in a status word.
std::vector<std::string> statusBitNames(uint32_t status);

}  // namespace peisim
