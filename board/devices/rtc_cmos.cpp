/*
 * Emulates a clock chip and its two RAM banks on a time base that moves only through advance().
 * Port accesses are split into bytes, and each byte first advances time, then goes through the
 * latched index to a register or RAM byte. When a full second has accumulated, updateTime() steps
 * the time registers in place and sets the flags in register C. Registers A and B steer this: the
 * divider decides whether time runs, SET holds back updates, and the format bits govern how the
 * time bytes are decoded and encoded.
 */
#include "board/devices/rtc_cmos.h"

#include <algorithm>
#include <random>

namespace board {

namespace {

constexpr uint16_t kIndexOffset = 0;
constexpr uint16_t kDataOffset = 1;
constexpr uint16_t kUpperIndexOffset = 2;
constexpr uint16_t kUpperDataOffset = 3;

// The flags of register C sit at the bit positions of their enables in B.
constexpr uint8_t kFlagBits = RtcCmos::kPeriodicFlag | RtcCmos::kAlarmFlag | RtcCmos::kUpdateFlag;
constexpr uint8_t kResetClearsInB = RtcCmos::kPeriodicInterruptEnable | RtcCmos::kAlarmInterruptEnable |
                                    RtcCmos::kUpdateInterruptEnable | RtcCmos::kSquareWaveEnable;

// Lost power leaves the same garbage every time, so a run repeats.
constexpr uint32_t kGarbageSeed = 0x70C305;

}  // namespace

void RtcCmos::restoreFactoryState() {
  // Replacing the whole state also drops the index latches, the time base and a held update fault.
  // The write observer lives outside it and stays registered.
  state_ = {};
  std::array<uint8_t, kSize> &ram = state_.ram;
  ram[kRegisterA] = kRegisterAPowerUp;
  ram[kRegisterB] = kRegisterBPowerUp;
  ram[kRegisterD] = kValidRam;
  ram[kDayOfWeek] = 0x04;
  ram[kDayOfMonth] = 0x01;
  ram[kMonth] = 0x01;
  ram[kYear] = 0x25;
  ram[kCentury] = 0x20;
}

// The time base is left alone, so a reset does not shift when the next second falls.
void RtcCmos::reset() {
  state_.ram[kRegisterB] &= static_cast<uint8_t>(~kResetClearsInB);
  state_.ram[kRegisterC] = 0;
  state_.index = 0;
  state_.upper_index = 0;
  state_.nmi_disabled = false;
}

bool RtcCmos::powerCycle() {
  if (batteryGood()) return false;
  losePower();
  return true;
}

void RtcCmos::losePower() {
  std::minstd_rand garbage(kGarbageSeed);
  // The fill covers the control registers as well, so A to D must be set after it; otherwise a
  // random divider or SET bit could stop the clock.
  for (uint8_t &byte : state_.ram) byte = static_cast<uint8_t>(garbage() >> 16);
  state_.ram[kRegisterA] = kRegisterAPowerUp;
  state_.ram[kRegisterB] = kRegisterBPowerUp;
  state_.ram[kRegisterC] = 0;
  state_.ram[kRegisterD] = 0;  // the battery is still dead
  state_.since_update = {};
}

// Register B is taken whole, so the loaded bytes also choose the time format and whether updates
// run. The index latches stay as they were, and the observer is not told.
void RtcCmos::loadContents(std::span<const uint8_t, kSize> bytes) {
  std::copy(bytes.begin(), bytes.end(), state_.ram.begin());
  state_.ram[kRegisterA] &= static_cast<uint8_t>(~kUpdateInProgress);
  state_.ram[kRegisterC] &= kFlagBits;
  state_.ram[kRegisterD] &= kValidRam;
  state_.since_update = {};
}

bool RtcCmos::updateInProgress() const {
  if (state_.stuck_in_update) return true;
  const uint8_t a = state_.ram[kRegisterA];
  if ((a & kDividerMask) != kDivider32kHz || (state_.ram[kRegisterB] & kSet) != 0) return false;
  // The bit is set from 997,772 microseconds after the last update (1,000,000 - 244 - 1984) until
  // the second completes.
  return state_.since_update >= kSecond - kUpdateLead - kUpdateCycle;
}

void RtcCmos::advance(std::chrono::microseconds elapsed) {
  if (state_.stuck_in_update || elapsed < std::chrono::microseconds::zero()) return;
  const uint8_t divider = state_.ram[kRegisterA] & kDividerMask;
  // Both reset settings, 0x60 and 0x70, contain these two bits. The elapsed time is discarded
  // while the divider is held.
  if ((divider & kDividerReset) == kDividerReset) {
    // Held in reset, the chain restarts half a second before the first
    // update once released.
    state_.since_update = kSecond / 2;
    return;
  }
  // Any other divider setting does not match the board's 32.768 kHz crystal:
  // the clock does not run.
  if (divider != kDivider32kHz) return;
  state_.since_update += elapsed;
  // A long wait performs each update in turn: 2.5 seconds from a fresh update gives two steps and
  // leaves 500,000 microseconds. While SET is on, seconds are still consumed, so the phase is kept
  // but the time registers do not move.
  while (state_.since_update >= kSecond) {
    state_.since_update -= kSecond;
    if ((state_.ram[kRegisterB] & kSet) == 0) updateTime();
  }
}

uint32_t RtcCmos::read(uint16_t offset, uint8_t width) {
  uint32_t value = 0;
  for (uint8_t i = 0; i < width; i++) value |= uint32_t{readByte(static_cast<uint16_t>(offset + i))} << (8 * i);
  return value;
}

void RtcCmos::write(uint16_t offset, uint8_t width, uint32_t value) {
  // Low byte first matters: a word write of 0x120F at offset 0 latches index 0x0F, then stores
  // 0x12 there through the data port.
  for (uint8_t i = 0; i < width; i++)
    writeByte(static_cast<uint16_t>(offset + i), static_cast<uint8_t>(value >> (8 * i)));
}

uint8_t RtcCmos::readByte(uint16_t offset) {
  // Time passes before the byte is fetched, so an access that completes a second already sees the
  // updated registers.
  advance(kAccessTime);
  switch (offset) {
    case kDataOffset: return readRegister(state_.index);
    case kUpperDataOffset: return state_.ram[kBankSize + state_.upper_index];
    default: return 0xFF;  // the index ports are write-only; bytes past the chip float
  }
}

void RtcCmos::writeByte(uint16_t offset, uint8_t value) {
  advance(kAccessTime);
  switch (offset) {
    case kIndexOffset:
      state_.index = value & kIndexMask;
      state_.nmi_disabled = (value & kIndexNmiDisable) != 0;
      break;
    case kDataOffset: {
      const uint8_t before = state_.ram[state_.index];
      writeRegister(state_.index, value);
      // Reports what the register holds after its write rules, not the value sent. A write to a
      // read-only register is still reported, with equal before and after.
      if (observer_) observer_(state_.index, before, state_.ram[state_.index]);
      break;
    }
    case kUpperIndexOffset: state_.upper_index = value & kIndexMask; break;
    case kUpperDataOffset: {
      // The index was masked to 7 bits when latched, so the sum stays within 0x80 to 0xFF.
      uint8_t &byte = state_.ram[kBankSize + state_.upper_index];
      const uint8_t before = byte;
      byte = value;
      if (observer_) observer_(static_cast<uint16_t>(kBankSize + state_.upper_index), before, byte);
      break;
    }
    default: break;
  }
}

uint8_t RtcCmos::readRegister(uint8_t reg) {
  uint8_t &byte = state_.ram[reg];
  switch (reg) {
    case kRegisterA: return static_cast<uint8_t>(byte | (updateInProgress() ? kUpdateInProgress : 0));
    case kRegisterC: {
      uint8_t flags = byte;
      // The request bit is derived at read time from flags whose enables are on: flags 0x30 with
      // enable 0x20 read as 0xB0. The stored flags are then cleared, so an immediate second read
      // normally gives 0.
      if ((flags & state_.ram[kRegisterB] & kFlagBits) != 0) flags |= kInterruptRequest;
      byte = 0;
      return flags;
    }
    default: return byte;
  }
}

void RtcCmos::writeRegister(uint8_t reg, uint8_t value) {
  switch (reg) {
    case kRegisterA: state_.ram[kRegisterA] = value & static_cast<uint8_t>(~kUpdateInProgress); break;
    case kRegisterB:
      // Setting SET also clears the update interrupt enable.
      if ((value & kSet) != 0) value &= static_cast<uint8_t>(~kUpdateInterruptEnable);
      state_.ram[kRegisterB] = value;
      break;
    case kRegisterC:
    case kRegisterD: break;  // read-only
    default: state_.ram[reg] = value;
  }
}

// In BCD, 0x59 decodes to 5 * 10 + 9 = 59. The mode is looked up at each call, so switching it in
// register B reinterprets the stored bytes without converting them.
unsigned RtcCmos::decode(uint8_t byte) const { return binary() ? byte : (byte >> 4) * 10u + (byte & 0x0F); }

uint8_t RtcCmos::encode(unsigned value) const {
  return static_cast<uint8_t>(binary() ? value : (value / 10) << 4 | value % 10);
}

// Counts a register on by one; past `last` (or from a value no count
// reaches) it starts again at `first` and carries.
bool RtcCmos::stepField(uint8_t reg, unsigned first, unsigned last) {
  // Seconds at BCD 0x59 give 60, which is past 59, so the register returns to 0x00 and carries.
  // Garbage such as 0xFF decodes to 165 and wraps the same way.
  unsigned next = decode(state_.ram[reg]) + 1;
  bool carry = next > last;
  state_.ram[reg] = encode(carry ? first : std::max(next, first));
  return carry;
}

bool RtcCmos::stepHour() {
  if ((state_.ram[kRegisterB] & k24HourMode) != 0) return stepField(kHours, 0, 23);
  // 12-hour mode: 11 goes to 12 and switches the half; 12 goes to 1. The day
  // ends at the switch to AM.
  uint8_t pm = state_.ram[kHours] & kHoursPm;
  // The PM bit is removed before decoding and put back afterwards. 11 PM (0x91) becomes 12 AM
  // (0x12) with a carry, 11 AM (0x11) becomes 0x92 without one, and 0x12 goes to 0x01.
  unsigned hour = decode(state_.ram[kHours] & static_cast<uint8_t>(~kHoursPm)) + 1;
  bool carry = false;
  if (hour == 12) {
    pm ^= kHoursPm;
    carry = pm == 0;
  } else if (hour > 12) {
    hour = 1;
  }
  state_.ram[kHours] = static_cast<uint8_t>(encode(hour) | pm);
  return carry;
}

unsigned RtcCmos::daysInMonth() const {
  switch (decode(state_.ram[kMonth])) {
    // Year 00 counts as a leap year, since only the two-digit year is tested and the century byte
    // is not consulted.
    case 2: return decode(state_.ram[kYear]) % 4 == 0 ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11: return 30;
    default: return 31;
  }
}

void RtcCmos::updateTime() {
  // Short-circuiting makes the carry chain: each field steps only if the one before it wrapped.
  if (stepField(kSeconds, 0, 59) && stepField(kMinutes, 0, 59) && stepHour()) {
    stepField(kDayOfWeek, 1, 7);
    // The month length is worked out before the month steps, so it belongs to the month that is
    // ending. The year wraps from 99 to 0 without touching the century byte.
    if (stepField(kDayOfMonth, 1, daysInMonth()) && stepField(kMonth, 1, 12)) stepField(kYear, 0, 99);
  }
  std::array<uint8_t, kSize> &ram = state_.ram;
  auto matches = [&ram](uint8_t alarm, uint8_t time) {
    // Raw bytes are compared, so an alarm has to be stored in the same format as the time, PM bit
    // included.
    return ram[alarm] >= kAlarmDontCare || ram[alarm] == ram[time];
  };
  ram[kRegisterC] |= kUpdateFlag;
  // The alarm is tested against the time just stepped to. Its flag is set whether or not the
  // interrupt is enabled, and stays until register C is read or the chip's state is reset or
  // replaced.
  if (matches(kSecondsAlarm, kSeconds) && matches(kMinutesAlarm, kMinutes) && matches(kHoursAlarm, kHours)) {
    ram[kRegisterC] |= kAlarmFlag;
  }
}

}  // namespace board
