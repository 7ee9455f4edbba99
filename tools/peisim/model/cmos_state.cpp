/*
 * Turns the clock chip's 256 bytes and the manager's record in board RAM into plain values: clock
 * text, tokens, tables and status names. inspectCmosManager finds the record through the PPIs of a
 * boot summary and copies its tables; decodeTokens takes that result, or falls back on the
 * firmware's own table when it is empty, and reads each field out of the bytes. The other decoders
 * need just the bytes or a status word. No state is kept between calls.
 */
#include "tools/peisim/model/cmos_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "board/devices/rtc_cmos.h"
#include "cmos/cmos_tables.h"
#include "cmos_manager_hob.h"
#include "ppi/cmos_manager.h"
#include "tools/peisim/model/firmware_memory.h"

namespace peisim {

namespace {

using board::RtcCmos;

struct StatusBit {
  uint32_t bit;
  const char *name;
};

// The order here is the order in which statusBitNames lists the names.
constexpr StatusBit kStatusBits[] = {
    {CMOS_STS_INSTALLED, "INSTALLED"},
    {CMOS_STS_REENTERED, "REENTERED"},
    {CMOS_STS_INSTALL_FAILED, "INSTALL_FAILED"},
    {CMOS_STS_VALID, "VALID"},
    {CMOS_STS_FIRST_BOOT, "FIRST_BOOT"},
    {CMOS_STS_MEMORY, "MEMORY"},
    {CMOS_STS_BAD_CHECKSUM, "BAD_CHECKSUM"},
    {CMOS_STS_CHECKSUM_DELTA, "CHECKSUM_DELTA"},
    {CMOS_STS_DEFAULTS_SHORT, "DEFAULTS_SHORT"},
    {CMOS_STS_CHECKSUM_LOCK, "CHECKSUM_LOCK"},
    {CMOS_STS_POWER_LOST, "POWER_LOST"},
    {CMOS_STS_BUFFERED, "BUFFERED"},
    {CMOS_STS_DEFAULTS_LOADED, "DEFAULTS_LOADED"},
    {CMOS_STS_KEEP_UNCHECKED, "KEEP_UNCHECKED"},
    {CMOS_STS_DEFAULTS_ON_FIRST_BOOT, "DEFAULTS_ON_FIRST_BOOT"},
    {CMOS_STS_BSP, "BSP"},
    {CMOS_STS_DEFAULTS_ON_BAD, "DEFAULTS_ON_BAD"},
    {CMOS_STS_USABLE, "USABLE"},
};

// What the manager itself keeps in a token's field.
std::string tokenUse(uint16_t token) {
  // The full token value is compared, so another field of the same register does not match.
  switch (token) {
    case CMOS_TOKEN_CHECKSUM_HIGH: return "checksum, high byte";
    case CMOS_TOKEN_CHECKSUM_LOW: return "checksum, low byte";
    case CMOS_TOKEN_POWER_LOST_LATCH: return "power-lost latch";
    case CMOS_TOKEN_BAD_CHECKSUM_LATCH: return "bad-checksum latch";
    case CMOS_TOKEN_DEFAULTS_LOADED_LATCH: return "defaults-loaded latch";
    case CMOS_TOKEN_FIRST_BOOT_LATCH: return "first-boot latch";
    default: break;
  }
  uint16_t reg = CMOS_TOKEN_REGISTER(token);
  // Only tokens one byte wide can be part of the address. The register two past the first gives
  // "byte 3 of 4", and byte 1 is the most significant, as managerAddressIn reads them.
  if (CMOS_TOKEN_WIDTH(token) == 8 && reg >= CMOS_MANAGER_ADDRESS_REGISTER && reg < CMOS_MANAGER_ADDRESS_REGISTER + 4) {
    return "manager address, byte " + std::to_string(reg - CMOS_MANAGER_ADDRESS_REGISTER + 1) + " of 4";
  }
  return "";
}

// A table's entries after its placeholder entry 0, as far as its area holds them.
template <size_t N>
std::vector<uint16_t> entries(const uint16_t (&table)[N], uint16_t count) {
  // The smaller of count and array size bounds the copy, so a count from a damaged HOB cannot lead
  // past the array. A count of 5 gives entries 1 to 4; 0 or 1 gives an empty list.
  size_t end = std::min<size_t>(count, N);
  return end > 1 ? std::vector<uint16_t>(table + 1, table + end) : std::vector<uint16_t>{};
}

// BCD holds one decimal digit per nibble: 0x59 gives 5 * 10 + 9 = 59. The digits are not checked
// here, so 0x1F gives 25; bcdDigits has to judge the byte as well.
unsigned decodeByte(uint8_t byte, bool bcd) { return bcd ? (byte >> 4) * 10u + (byte & 0x0F) : byte; }

bool bcdDigits(uint8_t byte) { return (byte >> 4) <= 9 && (byte & 0x0F) <= 9; }

}  // namespace

std::optional<CmosManagerState> inspectCmosManager(const BootSummary &summary) {
  const EFI_GUID guid = CMOS_MANAGER_PPI_GUID;
  for (const InstalledPpi &ppi : summary.ppis) {
    if (std::memcmp(&ppi.guid, &guid, sizeof(guid)) != 0) continue;
    std::optional<CMOS_MANAGER_PPI> read = loadRecord<CMOS_MANAGER_PPI>(ppi.interface);
    // The first PPI with the GUID decides: if its record cannot be loaded, later ones are not
    // tried.
    if (!read) return std::nullopt;
    const CMOS_MANAGER_PPI &record = *read;
    CmosManagerState state;
    state.address = ppi.interface;
    state.status = record.Status;
    state.checksum = record.Checksum;
    uint64_t hob = reinterpret_cast<uintptr_t>(record.Hob);
    // A HOB address that is set but cannot be loaded is treated like none: state.hob stays empty
    // and the firmware's tables are used.
    std::optional<CMOS_MANAGER_HOB> published = hob != 0 ? loadRecord<CMOS_MANAGER_HOB>(hob) : std::nullopt;
    if (published) {
      const CMOS_MANAGER_HOB_DATA &data = published->Data;
      state.hob = static_cast<uint32_t>(hob);
      state.tokens = entries(data.TokenTable, data.TokenCount);
      state.persistent = entries(data.PersistentList, data.PersistentCount);
      state.no_checksum = entries(data.NoChecksumList, data.NoChecksumCount);
    } else {
      // Before its HOB the record works on the firmware's own tables.
      state.tokens = entries(gCmosTokenTable.Entries, CMOS_TOKEN_COUNT);
      state.persistent = entries(gCmosPersistentList.Entries, CMOS_PERSISTENT_COUNT);
      state.no_checksum = entries(gCmosNoChecksumList.Entries, CMOS_NO_CHECKSUM_COUNT);
    }
    return state;
  }
  return std::nullopt;
}

CmosClock decodeClock(const CmosBytes &bytes) {
  // The register list is written as plain numbers in the header; this ties its first and last
  // entries to the chip's definitions.
  static_assert(kClockRegisters[0] == RtcCmos::kSeconds && kClockRegisters[6] == RtcCmos::kCentury);
  CmosClock clock;
  uint8_t mode = bytes[RtcCmos::kRegisterB];
  clock.bcd = (mode & RtcCmos::kBinaryMode) == 0;
  clock.hours_24 = (mode & RtcCmos::k24HourMode) != 0;
  auto field = [&](uint8_t reg) { return decodeByte(bytes[reg], clock.bcd); };
  uint8_t hour_byte = bytes[RtcCmos::kHours];
  // In 12-hour mode the PM flag shares the byte with the hour, so it has to go before the digits
  // are decoded.
  uint8_t hour_count = clock.hours_24 ? hour_byte : hour_byte & ~RtcCmos::kHoursPm;
  unsigned hour = decodeByte(hour_count, clock.bcd);
  const bool hour_valid = clock.hours_24 ? hour < 24 : hour >= 1 && hour <= 12;
  // Converts to 24 hours: 12 becomes 0 without the PM flag and 12 with it, 1 with the flag becomes
  // 13. The range test comes first because it judges the chip's own count of 1 to 12.
  if (!clock.hours_24) hour = hour % 12 + ((hour_byte & RtcCmos::kHoursPm) != 0 ? 12 : 0);
  const unsigned day = field(RtcCmos::kDayOfMonth), month = field(RtcCmos::kMonth);
  clock.valid = hour_valid && field(RtcCmos::kSeconds) < 60 && field(RtcCmos::kMinutes) < 60 && day >= 1 && day <= 31 &&
                month >= 1 && month <= 12 && field(RtcCmos::kYear) < 100 && field(RtcCmos::kCentury) < 100;
  // The range tests alone would accept 0x1F as 25 seconds. The hour is tested through hour_count,
  // since its raw byte may carry the PM flag.
  if (clock.bcd) {
    clock.valid = clock.valid && bcdDigits(hour_count) &&
                  std::all_of(std::begin(kClockRegisters), std::end(kClockRegisters),
                              [&](uint8_t reg) { return reg == RtcCmos::kHours || bcdDigits(bytes[reg]); });
  }
  // Garbage can make a field three digits long; seven such fields, five separators and the
  // terminator take 27 characters, so the text still fits.
  char text[32];
  std::snprintf(text, sizeof(text), "%02u%02u-%02u-%02u %02u:%02u:%02u", field(RtcCmos::kCentury),
                field(RtcCmos::kYear), month, day, hour, field(RtcCmos::kMinutes), field(RtcCmos::kSeconds));
  clock.time = text;
  return clock;
}

std::vector<CmosToken> decodeTokens(const std::optional<CmosManagerState> &manager, const CmosBytes &bytes) {
  const std::vector<uint16_t> table = manager ? manager->tokens : entries(gCmosTokenTable.Entries, CMOS_TOKEN_COUNT);
  std::vector<CmosToken> tokens;
  for (uint16_t token : table) {
    uint8_t width = CMOS_TOKEN_WIDTH(token);
    uint16_t reg = CMOS_TOKEN_REGISTER(token);
    // A width outside 1 to 8 would make the shift below wrong, and a register past the chip has no
    // byte to read.
    if (width == 0 || width > 8 || reg >= bytes.size()) continue;
    uint8_t position = CMOS_TOKEN_POSITION(token);
    // The shift brings the field down to bit 0 and the mask keeps its width. Position 4 and width
    // 3 on 0xDA: 0xDA >> 4 = 0x0D, masked with 0x07 gives 5.
    auto value = static_cast<uint8_t>((bytes[reg] >> position) & (0xFFu >> (8 - width)));
    tokens.push_back({token, reg, position, width, value, tokenUse(token)});
  }
  return tokens;
}

std::vector<std::string> statusBitNames(uint32_t status) {
  std::vector<std::string> names;
  for (const StatusBit &bit : kStatusBits) {
    // Set bits that the table does not know are passed over.
    if ((status & bit.bit) != 0) names.emplace_back(bit.name);
  }
  return names;
}

uint32_t managerAddressIn(const CmosBytes &bytes) {
  uint32_t value = 0;
  // The most significant byte comes first: 12 34 56 78 (hex) gives 0x12345678.
  for (unsigned i = 0; i < 4; i++) value = value << 8 | bytes[CMOS_MANAGER_ADDRESS_REGISTER + i];
  return value;
}

uint16_t storedChecksum(const CmosBytes &bytes) {
  return static_cast<uint16_t>(bytes[CMOS_TOKEN_REGISTER(CMOS_TOKEN_CHECKSUM_HIGH)] << 8 |
                               bytes[CMOS_TOKEN_REGISTER(CMOS_TOKEN_CHECKSUM_LOW)]);
}

}  // namespace peisim
