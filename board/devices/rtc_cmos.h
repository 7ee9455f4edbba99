// The board's real-time clock with 256 bytes of battery-backed CMOS RAM, an
// MC146818-style chip as the PCH carries it: the lower bank of 128 bytes
// behind the index/data pair 0x70/0x71 (bit 7 of the index byte is the NMI
// mask, the low 7 bits the register) and the PCH's upper bank behind
// 0x72/0x73 (bit 7 of the index ignored). Registers 0x00-0x0D of the lower
// bank are the clock's: the time and alarm bytes in the format register B
// selects (BCD or binary, 24- or 12-hour), and the control and status
// registers A-D.
//
// Time is emulated, not taken from the host, so that runs repeat exactly:
// every port access takes kAccessTime, and a test moves the clock on with
// advance(). The time registers change once an emulated second; the
// update-in-progress bit (bit 7 of register A) is set for the last
// kUpdateLead + kUpdateCycle of each second. Modelled besides: the divider
// bits of register A (only the 32.768 kHz setting runs the clock; divider
// reset holds it, and the first update comes half a second after release),
// the SET bit, leap years for years divisible by four, the alarm and update
// flags of register C with IRQF, which nothing on the board listens to.
// Not modelled: the periodic flag, daylight saving (DSE is kept but never
// acted on), the square-wave output, and torn reads during an update (the
// time bytes always read consistent).
//
// The battery keeps the chip across board power cycles. With a dead or
// removed battery, the valid-RAM bit (bit 7 of register D) reads 0, and the
// next power cycle loses the chip's power: RAM and time read garbage, and
// the board latches the RTC power failure in the LPC bridge.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "board/io_bus.h"

namespace board {

// The chip's state, with what software cannot change and what it cannot see
// marked.
struct RtcCmosState {
  // The battery-backed bytes as the banks address them: 0x00-0x7F the lower
  // bank, 0x80-0xFF the upper. Register A is kept without its update bit
  // (derived from the time base), register C holds only its flag bits
  // (read-only, cleared by a read; IRQF is derived) and register D only its
  // valid-RAM bit (read-only: the battery's condition).
  std::array<uint8_t, 256> ram{};
  // Hidden: the registers the data ports reach, latched by the index ports.
  uint8_t index = 0;
  uint8_t upper_index = 0;
  // Hidden: bit 7 of the last write to 0x70.
  bool nmi_disabled = false;
  // Hidden: emulated time since the time registers last changed.
  std::chrono::microseconds since_update{0};
  // Hidden: a fault a test injects; the chip never leaves its update cycle.
  bool stuck_in_update = false;
};

class RtcCmos : public IoDevice {
 public:
  static constexpr uint16_t kIndexPort = 0x70;
  static constexpr uint16_t kDataPort = 0x71;
  static constexpr uint16_t kUpperIndexPort = 0x72;
  static constexpr uint16_t kUpperDataPort = 0x73;
  static constexpr size_t kBankSize = 128;
  static constexpr size_t kSize = 2 * kBankSize;

  static constexpr uint8_t kIndexNmiDisable = 0x80;
  static constexpr uint8_t kIndexMask = 0x7F;

  // Clock registers of the lower bank.
  static constexpr uint8_t kSeconds = 0x00;
  static constexpr uint8_t kSecondsAlarm = 0x01;
  static constexpr uint8_t kMinutes = 0x02;
  static constexpr uint8_t kMinutesAlarm = 0x03;
  static constexpr uint8_t kHours = 0x04;
  static constexpr uint8_t kHoursAlarm = 0x05;
  static constexpr uint8_t kDayOfWeek = 0x06;  // 1 = Sunday
  static constexpr uint8_t kDayOfMonth = 0x07;
  static constexpr uint8_t kMonth = 0x08;
  static constexpr uint8_t kYear = 0x09;  // within the century
  static constexpr uint8_t kRegisterA = 0x0A;
  static constexpr uint8_t kRegisterB = 0x0B;
  static constexpr uint8_t kRegisterC = 0x0C;
  static constexpr uint8_t kRegisterD = 0x0D;
  // Where PC/AT software keeps the century; plain RAM to the chip.
  static constexpr uint8_t kCentury = 0x32;

  static constexpr uint8_t kHoursPm = 0x80;        // 12-hour mode
  static constexpr uint8_t kAlarmDontCare = 0xC0;  // an alarm byte of 0xC0 or above matches any value

  // Register A.
  static constexpr uint8_t kUpdateInProgress = 0x80;  // read-only
  static constexpr uint8_t kDividerMask = 0x70;
  static constexpr uint8_t kDivider32kHz = 0x20;
  static constexpr uint8_t kDividerReset = 0x60;  // 0x60 and 0x70 both hold the divider in reset
  // Register B.
  static constexpr uint8_t kSet = 0x80;
  static constexpr uint8_t kPeriodicInterruptEnable = 0x40;
  static constexpr uint8_t kAlarmInterruptEnable = 0x20;
  static constexpr uint8_t kUpdateInterruptEnable = 0x10;
  static constexpr uint8_t kSquareWaveEnable = 0x08;
  static constexpr uint8_t kBinaryMode = 0x04;
  static constexpr uint8_t k24HourMode = 0x02;
  static constexpr uint8_t kDaylightSavingEnable = 0x01;
  // Register C.
  static constexpr uint8_t kInterruptRequest = 0x80;
  static constexpr uint8_t kPeriodicFlag = 0x40;
  static constexpr uint8_t kAlarmFlag = 0x20;
  static constexpr uint8_t kUpdateFlag = 0x10;
  // Register D.
  static constexpr uint8_t kValidRam = 0x80;

  // A and B after the chip lost its power (the datasheet leaves them
  // undefined): the 32.768 kHz time base with a 1024 Hz rate, BCD 24-hour
  // time, the clock running.
  static constexpr uint8_t kRegisterAPowerUp = kDivider32kHz | 0x06;
  static constexpr uint8_t kRegisterBPowerUp = k24HourMode;

  static constexpr std::chrono::microseconds kSecond{1'000'000};
  static constexpr std::chrono::microseconds kAccessTime{1};  // one LPC I/O cycle
  static constexpr std::chrono::microseconds kUpdateLead{244};
  static constexpr std::chrono::microseconds kUpdateCycle{1984};

  // A chip as the board leaves the factory.
  RtcCmos() { restoreFactoryState(); }

  std::string name() const override { return "RTC and CMOS RAM"; }
  // Byte-wide registers; a wider access is split into byte cycles at
  // successive ports. The index ports are write-only and read 0xFF.
  uint32_t read(uint16_t offset, uint8_t width) override;
  void write(uint16_t offset, uint8_t width, uint32_t value) override;
  // The chip's RESET: clears the interrupt enables and the square-wave
  // enable of register B, the flags of register C, and the index latches.
  // Time, RAM, the other bits of A and B, and the battery are kept.
  void reset() override;

  // The board's power goes off and on. Returns true when the chip lost its
  // power too (the battery is dead): its RAM and time are garbage then.
  bool powerCycle();

  // Takes the battery out (or lets it go flat) and puts a good one in.
  void removeBattery() { state_.ram[kRegisterD] = 0; }
  // The chip lost its power for a moment with a good battery in (a battery
  // swap, a brown-out of the coin cell): RAM and time are garbage, and the
  // valid-RAM bit reads the good battery again.
  void loseClockPower() {
    losePower();
    restoreBattery();
  }
  void restoreBattery() { state_.ram[kRegisterD] = kValidRam; }
  bool batteryGood() const { return (state_.ram[kRegisterD] & kValidRam) != 0; }

  // Zeroed RAM, a good battery and the clock set to 2025-01-01 00:00:00
  // (a Wednesday, century byte 0x20), in BCD 24-hour mode; no fault held.
  void restoreFactoryState();

  // Keeps the chip in its update cycle: the update bit reads 1 and the time
  // registers stand still until released.
  void holdUpdateInProgress(bool held) { state_.stuck_in_update = held; }

  // Lets emulated time pass, as if the board waited.
  void advance(std::chrono::microseconds elapsed);
  bool updateInProgress() const;

  // The 256 bytes in bank order, as a CMOS file holds them: register A
  // without its update bit, register D with the battery's valid-RAM bit.
  const std::array<uint8_t, kSize> &contents() const { return state_.ram; }
  // Replaces the 256 bytes; the read-only bits of A, C and D are taken as
  // far as the chip has them (D's bit 7 is the battery), and the time base
  // starts just after an update.
  void loadContents(std::span<const uint8_t, kSize> bytes);

  const RtcCmosState &state() const { return state_; }

  // Told of every byte a data port writes, as the chip's register number
  // (0x80 + index for the upper bank), what it held and what it holds now.
  using WriteObserver = std::function<void(uint16_t reg, uint8_t before, uint8_t after)>;
  void observeWrites(WriteObserver observer) { observer_ = std::move(observer); }

 private:
  uint8_t readByte(uint16_t offset);
  void writeByte(uint16_t offset, uint8_t value);
  uint8_t readRegister(uint8_t reg);
  void writeRegister(uint8_t reg, uint8_t value);
  void losePower();
  void updateTime();
  bool stepHour();
  bool stepField(uint8_t reg, unsigned first, unsigned last);
  unsigned daysInMonth() const;
  unsigned decode(uint8_t byte) const;
  uint8_t encode(unsigned value) const;
  bool binary() const { return (state_.ram[kRegisterB] & kBinaryMode) != 0; }

  WriteObserver observer_;
  RtcCmosState state_;
};

}  // namespace board
