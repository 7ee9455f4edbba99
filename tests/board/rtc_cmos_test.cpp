// The clock and CMOS chip as the firmware meets it: port sequences through
// the board's bus, emulated time, the battery and the board's power cycles.
#include "board/devices/rtc_cmos.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <vector>

#include "board/board.h"
#include "board/memory_map.h"

namespace {

using board::IoAccess;
using board::IoDirection;
using board::RtcCmos;
using std::chrono::microseconds;

// Shorthand for expected trace entries. Both build one-byte accesses only, so word accesses need a
// full IoAccess.
constexpr IoAccess out(uint16_t port, uint32_t value) { return {port, 1, IoDirection::kWrite, value}; }
constexpr IoAccess in(uint16_t port, uint32_t value) { return {port, 1, IoDirection::kRead, value}; }

// The chip outlives power cycles by design, and the board is shared, so the fixture restores the
// factory state both before and after each test. Otherwise a removed battery or changed CMOS bytes
// would reach the next test.
class RtcCmosChip : public testing::Test {
 protected:
  void SetUp() override { freshBoard(); }
  void TearDown() override { freshBoard(); }

  static void freshBoard() {
    board::Board &board = board::Board::instance();
    // The clock is restored before power is cut. A power cycle with the battery still out would
    // fill the RAM with garbage and latch the power failure bit.
    board.restoreFactoryClock();
    board.powerCycle();
    // Last, so that a test which compares the whole trace sees only its own accesses.
    board.bus().clearTrace();
  }

  board::Board &board() { return board::Board::instance(); }
  board::IoBus &bus() { return board().bus(); }
  RtcCmos &chip() { return board().cmos(); }

  // Register access as firmware does it, NMI kept masked.
  uint8_t readRegister(uint8_t reg) {
    // Bit 7 of port 0x70 is the NMI mask and the low seven bits are the index. Each bus access
    // takes a microsecond of emulated time, so one register read moves the clock by 2 us, which
    // matters to the tests that time an update.
    bus().write(0x70, 1, reg | 0x80u);
    return static_cast<uint8_t>(bus().read(0x71, 1));
  }
  void writeRegister(uint8_t reg, uint8_t value) {
    bus().write(0x70, 1, reg | 0x80u);
    bus().write(0x71, 1, value);
  }
  // Sets the clock the way software must: SET held while the bytes go in.
  void setClock(uint8_t mode, const std::vector<std::pair<uint8_t, uint8_t>> &bytes) {
    // The mode goes in together with SET, before the bytes, because the chip reads the same byte
    // differently in BCD, binary, 12-hour and 24-hour mode.
    writeRegister(RtcCmos::kRegisterB, RtcCmos::kSet | mode);
    for (auto [reg, value] : bytes) writeRegister(reg, value);
    // Clears SET with the mode unchanged, which lets the clock run on from the new time.
    writeRegister(RtcCmos::kRegisterB, mode);
  }
  // The upper bank has its own index and data ports. Index n there is byte 0x80 + n of contents().
  uint8_t readUpper(uint8_t index) {
    bus().write(0x72, 1, index);
    return static_cast<uint8_t>(bus().read(0x73, 1));
  }
  uint8_t rtcPowerFailureBit() {
    // The address stays selected after the call, so a test may follow with a direct write to 0xCFC
    // to clear the bit.
    bus().write(0xCF8, 4, 0x8000F8A4);
    return static_cast<uint8_t>(bus().read(0xCFC, 1) & 0x04);
  }
};

TEST_F(RtcCmosChip, BothBanksAnswerTheirIndexDataPairsAndTheNmiBitIsNotPartOfTheIndex) {
  bus().write(0x70, 1, 0x8E);  // NMI masked, register 0x0E
  bus().write(0x71, 1, 0x5A);
  EXPECT_TRUE(chip().state().nmi_disabled);
  bus().write(0x70, 1, 0x0E);
  EXPECT_EQ(bus().read(0x71, 1), 0x5Au) << "0x8E and 0x0E name one register";
  EXPECT_FALSE(chip().state().nmi_disabled);
  bus().write(0x72, 1, 0x0E);
  bus().write(0x73, 1, 0xA5);
  bus().write(0x72, 1, 0x8E);
  EXPECT_EQ(bus().read(0x73, 1), 0xA5u) << "the upper index ignores bit 7";
  bus().write(0x70, 1, 0x0E);
  EXPECT_EQ(bus().read(0x71, 1), 0x5Au) << "the banks are separate bytes";
  EXPECT_EQ(bus().read(0x70, 1), 0xFFu) << "the index ports are write-only";
  EXPECT_EQ(bus().read(0x72, 1), 0xFFu);
  // The trace holds the index ports' reads and the masked index values as written, so 0x8E appears
  // here although it names register 0x0E.
  EXPECT_EQ(bus().trace(), (std::vector<IoAccess>{out(0x70, 0x8E), out(0x71, 0x5A), out(0x70, 0x0E), in(0x71, 0x5A),
                                                  out(0x72, 0x0E), out(0x73, 0xA5), out(0x72, 0x8E), in(0x73, 0xA5),
                                                  out(0x70, 0x0E), in(0x71, 0x5A), in(0x70, 0xFF), in(0x72, 0xFF)}));
  EXPECT_EQ(chip().contents()[0x0E], 0x5A);
  // contents() holds both banks in one array: index 0x0E of the upper bank is byte 0x8E.
  EXPECT_EQ(chip().contents()[0x8E], 0xA5);

  bus().write(0x70, 2, 0x3C7F);  // a word write is the index byte, then the data byte
  EXPECT_EQ(chip().contents()[0x7F], 0x3C);
  // The low byte 0xFF is the index, cut to 0x7F, and 0x77 is the data, so the value lands in byte
  // 0x80 + 0x7F = 0xFF.
  bus().write(0x72, 2, 0x77FF);
  EXPECT_EQ(chip().contents()[0xFF], 0x77);
}

TEST_F(RtcCmosChip, ControlRegistersKeepTheirReadOnlyBits) {
  EXPECT_EQ(readRegister(RtcCmos::kRegisterA), 0x26);
  EXPECT_EQ(readRegister(RtcCmos::kRegisterB), 0x02) << "BCD, 24-hour";
  EXPECT_EQ(readRegister(RtcCmos::kRegisterD), 0x80) << "a good battery";
  // 0xA5 is 0x25 with the update bit 0x80 on top. The chip drops that bit and keeps the rest.
  writeRegister(RtcCmos::kRegisterA, 0xA5);
  EXPECT_EQ(readRegister(RtcCmos::kRegisterA), 0x25) << "the update bit is not software's";
  // Registers C and D ignore writes, so neither the flags nor the battery status can be set by
  // software.
  writeRegister(RtcCmos::kRegisterC, 0xFF);
  writeRegister(RtcCmos::kRegisterD, 0x00);
  EXPECT_EQ(readRegister(RtcCmos::kRegisterC), 0x00);
  EXPECT_EQ(readRegister(RtcCmos::kRegisterD), 0x80);
  writeRegister(RtcCmos::kRegisterB, RtcCmos::kSet | RtcCmos::kUpdateInterruptEnable | RtcCmos::k24HourMode);
  EXPECT_EQ(readRegister(RtcCmos::kRegisterB), RtcCmos::kSet | RtcCmos::k24HourMode) << "SET clears UIE";
}

// One run of the clock: the registers to load, the time that passes and the registers to check.
// Values are raw register bytes in the encoding that the mode selects, and registers not listed in
// "after" are not checked.
struct ClockCase {
  const char *what;
  uint8_t mode;  // register B without SET
  std::vector<std::pair<uint8_t, uint8_t>> before;
  int64_t seconds;
  std::vector<std::pair<uint8_t, uint8_t>> after;
};

// The cases step the clock over each kind of carry. February 28 goes to the 29th in year 24 and to
// March 1 in year 23; 09:45 plus 5400 seconds is 11:15. In the garbage case the seconds 0xFF and
// minutes 0x7A both wrap to 0 and carry, hour 23 rolls over, and day 0 becomes day 1.
TEST_F(RtcCmosChip, TimeRegistersCountInTheModeRegisterBSelects) {
  // In BCD each digit has its own four bits, so 0x08 plus 3 seconds reads 0x11, not 0x0B.
  constexpr uint8_t kBcd24 = RtcCmos::k24HourMode;
  // With both mode bits clear the hours run from 1 to 12 in BCD and bit 7 means PM: 0x92 is noon,
  // 0x81 is 1 PM, 0x91 is 11 PM and 0x12 is midnight.
  constexpr uint8_t kBcd12 = 0;
  constexpr uint8_t kBinary24 = RtcCmos::kBinaryMode | RtcCmos::k24HourMode;
  // Registers: 0 seconds, 2 minutes, 4 hours, 6 day of week, 7 day, 8 month, 9 year.
  // clang-format off
  const ClockCase cases[] = {
      {"seconds", kBcd24, {{0, 0x08}}, 3, {{0, 0x11}}},
      {"minute carry", kBcd24, {{0, 0x59}, {2, 0x09}}, 1, {{0, 0x00}, {2, 0x10}}},
      {"new year, new week", kBcd24, {{0, 0x59}, {2, 0x59}, {4, 0x23}, {6, 7}, {7, 0x31}, {8, 0x12}, {9, 0x99}}, 1,
       {{0, 0x00}, {2, 0x00}, {4, 0x00}, {6, 1}, {7, 0x01}, {8, 0x01}, {9, 0x00}}},
      {"leap February", kBcd24, {{0, 0x59}, {2, 0x59}, {4, 0x23}, {7, 0x28}, {8, 0x02}, {9, 0x24}}, 1,
       {{7, 0x29}, {8, 0x02}}},
      {"common February", kBcd24, {{0, 0x59}, {2, 0x59}, {4, 0x23}, {7, 0x28}, {8, 0x02}, {9, 0x23}}, 1,
       {{7, 0x01}, {8, 0x03}}},
      {"thirty days", kBcd24, {{0, 0x59}, {2, 0x59}, {4, 0x23}, {7, 0x30}, {8, 0x04}}, 1, {{7, 0x01}, {8, 0x05}}},
      {"an hour and a half", kBcd24, {{0, 0x00}, {2, 0x45}, {4, 0x09}}, 5400, {{0, 0x00}, {2, 0x15}, {4, 0x11}}},
      {"noon", kBcd12, {{0, 0x59}, {2, 0x59}, {4, 0x11}, {7, 0x05}}, 1, {{4, 0x92}, {7, 0x05}}},
      {"12 PM to 1 PM", kBcd12, {{0, 0x59}, {2, 0x59}, {4, 0x92}}, 1, {{4, 0x81}}},
      {"midnight in 12-hour mode", kBcd12, {{0, 0x59}, {2, 0x59}, {4, 0x91}, {7, 0x05}}, 1, {{4, 0x12}, {7, 0x06}}},
      {"binary", kBinary24, {{0, 59}, {2, 59}, {4, 23}, {7, 31}, {8, 12}, {9, 99}}, 1,
       {{0, 0}, {2, 0}, {4, 0}, {7, 1}, {8, 1}, {9, 0}}},
      {"binary seconds", kBinary24, {{0, 9}}, 1, {{0, 10}}},
      {"garbage wraps", kBcd24, {{0, 0xFF}, {2, 0x7A}, {4, 0x23}, {7, 0x00}}, 1, {{0, 0x00}, {2, 0x00}, {4, 0x00}, {7, 0x01}}},
  };
  // clang-format on
  for (const ClockCase &c : cases) {
    SCOPED_TRACE(c.what);
    // Registers that a case does not load start from factory values and not from what the previous
    // case left.
    chip().restoreFactoryState();
    setClock(c.mode, c.before);
    // The register writes in setClock() and the reads below take only microseconds, so they do not
    // add a second to the count.
    chip().advance(c.seconds * RtcCmos::kSecond);
    for (auto [reg, value] : c.after) EXPECT_EQ(readRegister(reg), value) << "register " << int{reg};
  }
}

TEST_F(RtcCmosChip, SetAndTheDividerStopTheClock) {
  writeRegister(RtcCmos::kRegisterB, RtcCmos::kSet | RtcCmos::k24HourMode);
  chip().advance(10 * RtcCmos::kSecond);
  EXPECT_EQ(readRegister(RtcCmos::kSeconds), 0x00);
  writeRegister(RtcCmos::kRegisterB, RtcCmos::k24HourMode);

  writeRegister(RtcCmos::kRegisterA, 0x76);  // divider in reset
  chip().advance(10 * RtcCmos::kSecond);
  EXPECT_EQ(readRegister(RtcCmos::kSeconds), 0x00);
  writeRegister(RtcCmos::kRegisterA, 0x26);
  // Stops 100 us short of the half second. The read that follows takes 2 us, so it still sees the
  // old time, and the next step carries the clock past the update.
  chip().advance(RtcCmos::kSecond / 2 - microseconds{100});
  EXPECT_EQ(readRegister(RtcCmos::kSeconds), 0x00);
  chip().advance(microseconds{100});
  EXPECT_EQ(readRegister(RtcCmos::kSeconds), 0x01) << "the first update half a second after release";

  // Bits 6:4 of register A select the divider: 2 is the running setting in 0x26, 7 held it in
  // reset above, and 0 stops the count just as well.
  writeRegister(RtcCmos::kRegisterA, 0x06);  // an oscillator the crystal does not drive
  chip().advance(10 * RtcCmos::kSecond);
  EXPECT_EQ(readRegister(RtcCmos::kSeconds), 0x01);
}

TEST_F(RtcCmosChip, UpdateInProgressCoversTheEndOfEachSecond) {
  // Two accesses a poll, one microsecond each: the window of 2228 us before
  // the update is seen by 1114 polls.
  const microseconds window = RtcCmos::kUpdateLead + RtcCmos::kUpdateCycle;
  // The 3 us left before the window are enough for one register read of 2 us, which must still
  // find the bit clear.
  chip().advance(RtcCmos::kSecond - window - microseconds{3});
  EXPECT_EQ(readRegister(RtcCmos::kRegisterA), 0x26);
  int polls_with_uip = 0;
  while (readRegister(RtcCmos::kRegisterA) & RtcCmos::kUpdateInProgress) {
    polls_with_uip++;
    // Ends the test if the bit does not clear, where the loop would otherwise spin on.
    ASSERT_LT(polls_with_uip, 10000);
  }
  EXPECT_EQ(polls_with_uip, window.count() / 2);
  EXPECT_EQ(readRegister(RtcCmos::kSeconds), 0x01) << "the time changed as the bit cleared";

  // The clock has just passed an update, so this lands a few microseconds inside the next window,
  // with the bit set until SET is written.
  chip().advance(RtcCmos::kSecond - window);
  writeRegister(RtcCmos::kRegisterB, RtcCmos::kSet | RtcCmos::k24HourMode);
  EXPECT_EQ(readRegister(RtcCmos::kRegisterA) & RtcCmos::kUpdateInProgress, 0) << "SET clears it";
}

TEST_F(RtcCmosChip, AnUpdateInProgressBitCanBeHeldForever) {
  chip().holdUpdateInProgress(true);
  // 0xA6 is the normal 0x26 with the update bit. 5000 polls take 10 ms, far beyond the 2228 us of
  // a real update.
  for (int i = 0; i < 5000; i++) ASSERT_EQ(readRegister(RtcCmos::kRegisterA), 0xA6) << i;
  chip().advance(5 * RtcCmos::kSecond);
  EXPECT_EQ(readRegister(RtcCmos::kSeconds), 0x00) << "stuck in the update, the time stands";
  board().powerCycle();
  EXPECT_EQ(readRegister(RtcCmos::kRegisterA), 0xA6) << "a fault of the chip, not of its state";
  // The hold survives a power cycle, as just shown, so the test has to release it itself.
  chip().holdUpdateInProgress(false);
  EXPECT_EQ(readRegister(RtcCmos::kRegisterA), 0x26);
}

TEST_F(RtcCmosChip, UpdatesAndAlarmsRaiseTheFlagsOfRegisterC) {
  // An alarm byte with its top two bits set matches any value, so 0xC0 and 0xFF leave only the
  // seconds to compare. The alarm interrupt is enabled and the update interrupt is not.
  setClock(RtcCmos::k24HourMode | RtcCmos::kAlarmInterruptEnable,
           {{RtcCmos::kSecondsAlarm, 0x02}, {RtcCmos::kMinutesAlarm, 0xC0}, {RtcCmos::kHoursAlarm, 0xFF}});
  chip().advance(RtcCmos::kSecond);
  EXPECT_EQ(readRegister(RtcCmos::kRegisterC), RtcCmos::kUpdateFlag) << "no IRQF: UIE is clear";
  EXPECT_EQ(readRegister(RtcCmos::kRegisterC), 0x00) << "reading clears the flags";
  chip().advance(RtcCmos::kSecond);
  // The clock now reads second 2, so the alarm matches. Its interrupt is enabled, which is why the
  // request bit joins the two flags.
  EXPECT_EQ(readRegister(RtcCmos::kRegisterC), RtcCmos::kInterruptRequest | RtcCmos::kAlarmFlag | RtcCmos::kUpdateFlag)
      << "0x02 seconds, any minute, any hour";
  // Raises the update flag once more, so that the reset has something to clear.
  chip().advance(RtcCmos::kSecond);
  board().bus().resetDevices();
  EXPECT_EQ(readRegister(RtcCmos::kRegisterC), 0x00) << "reset clears the flags";
  EXPECT_EQ(readRegister(RtcCmos::kRegisterB), RtcCmos::k24HourMode) << "and the interrupt enables, not the mode";
}

TEST_F(RtcCmosChip, APowerCycleKeepsTheChipWhileTheBatteryHolds) {
  writeRegister(0x40, 0x12);
  bus().write(0x72, 1, 0x74);
  bus().write(0x73, 1, 0x01);
  // One minute and one second, so the minutes register must read 1 after the power cycle.
  chip().advance(RtcCmos::kSecond * 61);
  readRegister(RtcCmos::kRegisterC);  // the update flags, which a reset clears
  // The power cycle follows at once and the clock has most of a second to go to its next update,
  // so the time bytes can be compared along with the RAM.
  const std::array<uint8_t, RtcCmos::kSize> before = chip().contents();
  // Volatile, because the board clears this memory behind the pointer and the check must read it
  // again.
  auto *ram = reinterpret_cast<volatile uint8_t *>(uintptr_t{board::kPermanentRamBase});
  ram[0] = 0x99;
  board().powerCycle();
  EXPECT_EQ(ram[0], 0) << "RAM is lost";
  EXPECT_EQ(chip().contents(), before);
  EXPECT_EQ(readRegister(0x40), 0x12);
  EXPECT_EQ(readUpper(0x74), 0x01);
  EXPECT_EQ(readRegister(RtcCmos::kMinutes), 0x01);
  EXPECT_EQ(readRegister(RtcCmos::kRegisterD), 0x80);
  EXPECT_EQ(rtcPowerFailureBit(), 0);
}

TEST_F(RtcCmosChip, ALostBatteryClearsValidRamLeavesGarbageAndLatchesThePowerFailure) {
  // Registers below 0x0E are the clock and its control registers. The rest are set to zero first,
  // so that garbage can be told from bytes that were kept.
  for (uint8_t reg = 0x0E; reg < 0x80; reg++) writeRegister(reg, 0x00);
  chip().removeBattery();
  EXPECT_EQ(readRegister(RtcCmos::kRegisterD), 0x00) << "the battery shows at once";
  EXPECT_EQ(readRegister(0x20), 0x00) << "main power still holds the RAM";
  // Removing the battery alone does not latch the failure. It takes a loss of main power while the
  // battery is out.
  EXPECT_EQ(rtcPowerFailureBit(), 0);

  board().powerCycle();
  EXPECT_EQ(readRegister(RtcCmos::kRegisterD), 0x00);
  int zeros = 0;
  for (uint8_t reg = 0x0E; reg < 0x80; reg++) zeros += readRegister(reg) == 0;
  // 114 registers are read, and a few may be zero by chance, so the test allows up to 7.
  EXPECT_LT(zeros, 8) << "the RAM reads garbage";
  EXPECT_EQ(readRegister(RtcCmos::kRegisterA), 0x26) << "the clock comes up running";
  EXPECT_EQ(rtcPowerFailureBit(), 0x04);
  // Kept for the last check, where a second loss must give these bytes again.
  const std::array<uint8_t, RtcCmos::kSize> garbage = chip().contents();

  // Relies on rtcPowerFailureBit() having left 0xCF8 at this register.
  bus().write(0xCFC, 1, 0x04);
  EXPECT_EQ(rtcPowerFailureBit(), 0) << "writing 1 clears it";

  // Put back between boots: the chip holds again, with what it has.
  chip().restoreBattery();
  EXPECT_EQ(readRegister(RtcCmos::kRegisterD), 0x80);
  writeRegister(0x20, 0x42);
  board().powerCycle();
  EXPECT_EQ(readRegister(0x20), 0x42);
  EXPECT_EQ(rtcPowerFailureBit(), 0);

  // Register 0x20 holds 0x42 by now, so the comparison shows that the second loss fills in the
  // garbage anew.
  chip().removeBattery();
  board().powerCycle();
  EXPECT_EQ(chip().contents(), garbage) << "the same garbage every time, so runs repeat";
}

TEST_F(RtcCmosChip, LoadedContentsKeepOnlyTheBitsTheChipHas) {
  std::array<uint8_t, RtcCmos::kSize> file{};
  file.fill(0xFF);
  // Registers A and B get defined values. With 0x02 in register B no interrupt is enabled, which
  // decides how register C reads below.
  file[RtcCmos::kRegisterA] = 0xA6;
  file[RtcCmos::kRegisterB] = 0x02;
  chip().loadContents(file);
  EXPECT_EQ(chip().contents()[RtcCmos::kRegisterA], 0x26);
  // Of 0xFF only the three flags in bits 6:4 remain. The low four bits do not exist, and the
  // request bit stays clear because no interrupt is enabled.
  EXPECT_EQ(chip().contents()[RtcCmos::kRegisterC], 0x70);
  EXPECT_EQ(chip().contents()[RtcCmos::kRegisterD], 0x80);
  EXPECT_TRUE(chip().batteryGood());
  EXPECT_EQ(chip().contents()[0xFF], 0xFF);
  // 0x7F sets each bit of register D except bit 7, the only one the chip keeps, so the battery
  // counts as bad.
  file[RtcCmos::kRegisterD] = 0x7F;
  chip().loadContents(file);
  EXPECT_FALSE(chip().batteryGood()) << "bit 7 of register D is the battery";
}

}  // namespace
