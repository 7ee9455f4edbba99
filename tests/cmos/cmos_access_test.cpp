// Reads and writes of registers and tokens, and the clock, against the
// board's chip: what each call answers, what it leaves in the chip, and the
// exact port accesses it makes.
#include <gtest/gtest.h>

#include <chrono>

#include "cmos/rtc_registers.h"
#include "tests/cmos/cmos_fixture.h"

namespace {

using namespace cmostest;

// The tests call the manager through its function table and compare three things: the status
// returned, the bytes left in the chip and the list of port accesses. The base fixture brings up
// the board, and SetUp then creates the manager record the tests share through manager_. A test
// that needs other chip contents calls start() and then create() again, in that order, because the
// record has to belong to the new start. Within a test, bus().clearTrace() separates one measured
// call from the calls before it.
class CmosAccess : public CmosFixture {
 protected:
  void SetUp() override {
    CmosFixture::SetUp();
    manager_ = create();
    ASSERT_NE(manager_, nullptr);
  }
  // Changes the bit in the record only and leaves the chip alone, so a test can show that the
  // manager decides by its Status and not by probing the RAM.
  void setUsable(bool usable) {
    if (usable) {
      manager_->Status |= CMOS_STS_USABLE;
    } else {
      manager_->Status &= ~CMOS_STS_USABLE;
    }
  }
  CMOS_MANAGER_PPI *manager_ = nullptr;
};

// The table mixes plain register numbers with tokens. In a token the top digit is the width and
// the low 12 bits are the register times 8 plus the first bit: 0x8208 is 8 bits at 0x208 / 8 =
// 0x41, and 0x1231 is one bit, bit 1 of 0x46. A value of width 0 such as 0x0500 is taken as a
// register number instead.
TEST_F(CmosAccess, RegistersAndTokensAnswerByKindAndRamState) {
  struct Case {
    const char *name;
    bool usable;
    bool write;
    uint16_t what;
    uint8_t value;  // written, or expected from a read
    EFI_STATUS status;
    bool silent;       // no port access at all
    // 0 can mean "none" because the comparison below starts at register 0x0E and never looks at
    // register 0.
    uint16_t changed;  // register expected to change, or 0
    uint8_t after;
  };
  // clang-format off
  const Case cases[] = {
      {"clock status register, RAM not usable", false, false, 0x0D, 0x80, EFI_SUCCESS, false, 0, 0},
      {"RAM register, RAM not usable", false, false, 0x20, 0, EFI_DEVICE_ERROR, true, 0, 0},
      {"RAM register, usable", true, false, 0x20, 0x3C, EFI_SUCCESS, false, 0, 0},
      {"width-0 value is register 0x500", true, false, 0x0500, 0, EFI_NOT_FOUND, true, 0, 0},
      {"width-0 value, RAM not usable", false, false, 0x0500, 0, EFI_DEVICE_ERROR, true, 0, 0},
      {"1-bit latch reads 0 or 1", true, false, 0x1232, 1, EFI_SUCCESS, false, 0, 0},
      {"8-bit token of the upper bank", true, false, 0x8448, 0x89, EFI_SUCCESS, false, 0, 0},
      {"value not in the token table", true, false, 0x9990, 0, EFI_INVALID_PARAMETER, true, 0, 0},
      {"managed register by number", true, true, 0x41, 0x12, EFI_INVALID_PARAMETER, true, 0, 0},
      {"managed register, RAM not usable", false, true, 0x41, 0x12, EFI_DEVICE_ERROR, true, 0, 0},
      {"whole-register token", true, true, 0x8208, 0x5A, EFI_SUCCESS, false, 0x41, 0x5A},
      {"token ignores the RAM state", false, true, 0x8208, 0x5B, EFI_SUCCESS, false, 0x41, 0x5B},
      {"value wider than the field", true, true, 0x1231, 2, EFI_INVALID_PARAMETER, true, 0, 0},
      {"1-bit field keeps the other bits", true, true, 0x1231, 1, EFI_SUCCESS, false, 0x46, 0xF6},
      {"unmanaged RAM register", true, true, 0x20, 0x77, EFI_SUCCESS, false, 0x20, 0x77},
      {"register past every bank", true, true, 0x100, 0x77, EFI_NOT_FOUND, true, 0, 0},
      {"diagnostic register, RAM not usable", false, true, 0x0E, 0x01, EFI_SUCCESS, false, 0x0E, 0x01},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from fresh contents, so a write made by one case cannot satisfy or spoil
    // the next.
    start({.fill = [](std::array<uint8_t, 256> &bytes) {
      bytes[0x20] = 0x3C;
      bytes[0x46] = 0xF4;  // defaults-loaded latch set, the bad-checksum latch clear
      bytes[0x89] = 0x89;
    }});
    manager_ = create();
    setUsable(c.usable);
    // Taken after create(), so whatever the start itself wrote counts as the old state and only
    // the call under test can show up as a change.
    std::array<uint8_t, 256> before = chip().contents();
    // No case expects 0xEE from a read, so finding it afterwards proves that the call did not
    // store anything.
    UINT8 data = 0xEE;
    EFI_STATUS status = c.write ? manager_->Write(manager_, c.what, c.value) : manager_->Read(manager_, c.what, &data);
    EXPECT_EQ(status, c.status);
    if (!c.write) {
      EXPECT_EQ(data, c.status == EFI_SUCCESS ? c.value : 0xEE) << "a failed read leaves Data";
    }
    // A silent case must be refused before the first index write, not merely end with an error.
    EXPECT_EQ(cmosTraffic().empty(), c.silent);
    std::array<uint8_t, 256> after = chip().contents();
    // Registers 0x00 to 0x0D belong to the clock, which changes them by itself, so the comparison
    // begins after them. Every other register must match, which also catches a write that lands in
    // a wrong place.
    for (int r = 0x0E; r < 256; r++) EXPECT_EQ(after[r], r == c.changed ? c.after : before[r]) << "register " << r;
  }
}

// The trace is compared as a whole, so one extra or missing port access fails the test even when
// the data is right.
TEST_F(CmosAccess, EachRegisterAccessIsOneIndexWriteAndOneDataAccess) {
  start({.fill = [](std::array<uint8_t, 256> &bytes) {
    bytes[0x46] = 0x30;
    bytes[0x89] = 0x42;
  }});
  manager_ = create();
  UINT8 data = 0;

  ASSERT_EQ(manager_->Read(manager_, 0x0D, &data), EFI_SUCCESS);
  EXPECT_EQ(cmosTraffic(), lowerRead(0x0D, 0x80)) << "bit 7 of the index is set: 0x8D";

  bus().clearTrace();
  ASSERT_EQ(manager_->Read(manager_, 0x8448, &data), EFI_SUCCESS);
  EXPECT_EQ(cmosTraffic(), upperRead(0x89, 0x42)) << "the upper index is the register number itself";

  // A field write reads the register first; register 0x46 is outside the
  // checksum, so nothing else is touched.
  bus().clearTrace();
  // The expected byte is the old one with bit 1 set: 0x30 | 0x02 = 0x32.
  ASSERT_EQ(manager_->Write(manager_, 0x1231, 1), EFI_SUCCESS);
  EXPECT_EQ(cmosTraffic(), concat({lowerRead(0x46, 0x30), lowerWrite(0x46, 0x32)}));

  bus().clearTrace();
  // This token covers all eight bits, yet the old byte is still read before the new one goes out.
  ASSERT_EQ(manager_->Write(manager_, 0x8448, 0x17), EFI_SUCCESS);
  EXPECT_EQ(cmosTraffic(), concat({upperRead(0x89, 0x42), upperWrite(0x89, 0x17)}));
}

// A clock byte read during an update may be half changed, so the manager first reads register A,
// whose bit 7 reports an update. At power-up that bit is clear and a single poll is enough.
TEST_F(CmosAccess, TimeRegisterReadsWaitForTheUpdateCycleAndWritesDoNot) {
  UINT8 data = 0;
  ASSERT_EQ(manager_->Read(manager_, 0x05, &data), EFI_SUCCESS);
  const uint8_t register_a = board::RtcCmos::kRegisterAPowerUp;
  EXPECT_EQ(cmosTraffic(), concat({lowerRead(0x0A, register_a), lowerRead(0x05, 0x00)}));

  bus().clearTrace();
  ASSERT_EQ(manager_->Write(manager_, 0x05, 0x12), EFI_SUCCESS);
  EXPECT_EQ(cmosTraffic(), lowerWrite(0x05, 0x12));

  bus().clearTrace();
  ASSERT_EQ(manager_->Read(manager_, 0x0A, &data), EFI_SUCCESS);
  EXPECT_EQ(cmosTraffic(), lowerRead(0x0A, register_a)) << "register A itself does not wait";
}

// Polls of register A in a stretch of traffic.
size_t updatePolls(const std::vector<board::IoAccess> &traffic) {
  size_t polls = 0;
  // Comparing i + 1 with the size keeps traffic[i + 1] in range and gives 0 for empty traffic,
  // where size() - 1 would wrap. The index 0x8A is register 0x0A with bit 7 set.
  for (size_t i = 0; i + 1 < traffic.size(); i++) {
    if (traffic[i] == out(0x70, 0x8A) && traffic[i + 1].port == 0x71) polls++;
  }
  return polls;
}

TEST_F(CmosAccess, AnUpdateInProgressIsWaitedOutAndTheNewSecondRead) {
  // Into the chip's update window: the bit reads 1 for about 2 ms more.
  chip().advance(board::RtcCmos::kSecond - std::chrono::microseconds(2000));
  // Without this check a wrong advance would leave the chip outside the window, and the read would
  // pass without having waited.
  ASSERT_TRUE(chip().updateInProgress());
  UINT8 seconds = 0xFF;
  EXPECT_EQ(manager_->Read(manager_, 0x00, &seconds), EFI_SUCCESS);
  EXPECT_EQ(seconds, 0x01) << "read after the update";
  size_t polls = updatePolls(cmosTraffic());
  // More than 100 polls shows a real wait. Staying under the limit shows that the wait ended
  // because the bit cleared, not because the count ran out.
  EXPECT_GT(polls, 100u);
  EXPECT_LT(polls, size_t{RTC_UPDATE_WAIT_POLLS});
}

TEST_F(CmosAccess, AClockWhoseUpdateNeverEndsCostsABoundedWaitAndSaysItsDataMayBeStale) {
  chip().holdUpdateInProgress(true);
  UINT8 seconds = 0xFF;
  // The stale-data status is a warning, not an error: the byte is still delivered, so a caller
  // that tests only for errors goes on with it.
  EXPECT_EQ(manager_->Read(manager_, 0x00, &seconds), EFI_WARN_STALE_DATA);
  EXPECT_EQ(seconds, 0x00) << "the read goes on";
  std::vector<board::IoAccess> traffic = cmosTraffic();
  EXPECT_EQ(updatePolls(traffic), size_t{RTC_UPDATE_WAIT_POLLS});
  // Each poll is an index write and a data read, which gives two accesses per poll. The last two
  // are the read of register 0x00 itself.
  EXPECT_EQ(traffic.size(), 2 * size_t{RTC_UPDATE_WAIT_POLLS} + 2);

  bus().clearTrace();
  EFI_TIME time{};
  // The time zone has no register in the chip. A value set beforehand shows that GetTime leaves
  // the field as it was.
  time.TimeZone = 60;
  EXPECT_EQ(manager_->GetTime(manager_, &time), EFI_WARN_STALE_DATA);
  // Year, month, day, hour, minute and second each wait for themselves. The century byte in 0x32
  // is read without a wait, so the factor is 6 and not 7.
  EXPECT_EQ(updatePolls(cmosTraffic()), 6 * size_t{RTC_UPDATE_WAIT_POLLS}) << "one bounded wait per time byte";
  EXPECT_EQ(time.Year, 2025);
  EXPECT_EQ(time.Month, 1);
  EXPECT_EQ(time.Day, 1);
  EXPECT_EQ(time.TimeZone, 60);

  // Registers outside the time bytes never wait.
  bus().clearTrace();
  UINT8 byte = 0;
  EXPECT_EQ(manager_->Read(manager_, 0x0D, &byte), EFI_SUCCESS);
  EXPECT_EQ(updatePolls(cmosTraffic()), 0u);
}

TEST_F(CmosAccess, RegisterTokensAreTheWholeRegisterOnesOnly) {
  // A whole-register token is 0x8000 plus the register times 8: 0x6F * 8 = 0x378 gives 0x8378. The
  // answer is 0 where the lookup finds no 8-bit field for the register.
  const std::pair<uint16_t, uint16_t> cases[] = {
      {0x40, 0x8200}, {0x41, 0x8208}, {0x45, 0x8228}, {0x6F, 0x8378},
      {0x90, 0x8480}, {0x7F, 0x83F8}, {0x46, 0},  // only 1-bit fields
      {0x48, 0},                                  // a 1-bit field
      {0x80, 0},                                  // its first entry is the width-0 value 0x0400
      {0x30, 0},                                  // no entry at all
  };
  for (auto [reg, token] : cases) {
    EXPECT_EQ(manager_->GetRegisterToken(manager_, reg), token) << "register " << reg;
  }
}

TEST_F(CmosAccess, SetTimeWritesBcdBytesUnderTheSetBitAndGetTimeReadsThemBack) {
  struct Case {
    EFI_TIME time;
    std::vector<std::pair<uint8_t, uint8_t>> registers;
  };
  // The registers stand in the order in which they are accessed, century first and seconds last.
  // Each decimal digit takes four bits, so 2025 becomes 0x20 in 0x32 and 0x25 in 0x09, and 45
  // minutes become 0x45.
  const Case cases[] = {
      {{.Year = 2025, .Month = 5, .Day = 27, .Hour = 13, .Minute = 45, .Second = 9},
       {{0x32, 0x20}, {0x09, 0x25}, {0x08, 0x05}, {0x07, 0x27}, {0x04, 0x13}, {0x02, 0x45}, {0x00, 0x09}}},
      {{.Year = 1999, .Month = 12, .Day = 31, .Hour = 23, .Minute = 59, .Second = 58},
       {{0x32, 0x19}, {0x09, 0x99}, {0x08, 0x12}, {0x07, 0x31}, {0x04, 0x23}, {0x02, 0x59}, {0x00, 0x58}}},
  };
  const uint8_t b = board::RtcCmos::kRegisterBPowerUp;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.time.Year);
    bus().clearTrace();
    EFI_TIME time = c.time;
    // The chip keeps whole seconds only. The 5 is dropped on the way in, and GetTime must answer 0
    // further down.
    time.Nanosecond = 5;
    ASSERT_EQ(manager_->SetTime(manager_, &time), EFI_SUCCESS);
    // Bit 7 of register B stops the clock's updates. It has to be set before the first byte, or a
    // tick between two writes could carry into a half-written time.
    std::vector<IoAccess> expected = concat({lowerRead(0x0B, b), lowerWrite(0x0B, b | 0x80)});
    for (auto [reg, value] : c.registers) {
      for (const IoAccess &access : lowerWrite(reg, value)) expected.push_back(access);
    }
    // Register B is read again and written back without bit 7, which restores its former value and
    // lets the clock run on.
    for (const std::vector<IoAccess> &part : {lowerRead(0x0B, b | 0x80), lowerWrite(0x0B, b)}) {
      expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(cmosTraffic(), expected);

    // Reads in the same order, each time byte after a wait for the update.
    bus().clearTrace();
    EFI_TIME read{};
    read.Daylight = 1;
    read.Nanosecond = 99;
    ASSERT_EQ(manager_->GetTime(manager_, &read), EFI_SUCCESS);
    // The century byte comes first and without a poll of register A, which is why the loop starts
    // at entry 1.
    expected = lowerRead(0x32, c.registers[0].second);
    for (size_t i = 1; i < c.registers.size(); i++) {
      expected = concat({expected, lowerRead(0x0A, board::RtcCmos::kRegisterAPowerUp),
                         lowerRead(c.registers[i].first, c.registers[i].second)});
    }
    EXPECT_EQ(cmosTraffic(), expected);
    EXPECT_EQ(read.Year, c.time.Year);
    EXPECT_EQ(read.Month, c.time.Month);
    EXPECT_EQ(read.Day, c.time.Day);
    EXPECT_EQ(read.Hour, c.time.Hour);
    EXPECT_EQ(read.Minute, c.time.Minute);
    EXPECT_EQ(read.Second, c.time.Second);
    EXPECT_EQ(read.Nanosecond, 0u);
    EXPECT_EQ(read.Daylight, 1) << "left as the caller had it";
  }
  EXPECT_EQ(manager_->SetTime(manager_, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(manager_->GetTime(manager_, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(CmosAccess, ManagerAddressGoesMostSignificantByteFirstIntoRegisters42To45) {
  ASSERT_EQ(manager_->WriteManagerAddress(manager_, 0x12345678), EFI_SUCCESS);
  std::vector<IoAccess> expected;
  const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78};
  for (int i = 0; i < 4; i++) {
    // Every address byte is read before it is written, even though the whole byte is replaced. The
    // expected old value is 0, so the test relies on 0x42 to 0x45 being clear at the start.
    for (const std::vector<IoAccess> &part :
         {lowerRead(static_cast<uint8_t>(0x42 + i), 0), lowerWrite(static_cast<uint8_t>(0x42 + i), bytes[i])}) {
      expected.insert(expected.end(), part.begin(), part.end());
    }
  }
  EXPECT_EQ(cmosTraffic(), expected);
  UINT32 value = 0;
  ASSERT_EQ(manager_->ReadManagerAddress(manager_, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x12345678u);

  // 0 stands for the record itself.
  ASSERT_EQ(manager_->WriteManagerAddress(manager_, 0), EFI_SUCCESS);
  ASSERT_EQ(manager_->ReadManagerAddress(manager_, &value), EFI_SUCCESS);
  EXPECT_EQ(value, test::addressOf(manager_));

  setUsable(false);
  bus().clearTrace();
  // Both directions are refused by the record's usable bit alone, before any port access.
  EXPECT_EQ(manager_->WriteManagerAddress(manager_, 0x11111111), EFI_DEVICE_ERROR);
  EXPECT_EQ(manager_->ReadManagerAddress(manager_, &value), EFI_DEVICE_ERROR);
  EXPECT_TRUE(cmosTraffic().empty());
}

TEST_F(CmosAccess, EachBankRefusesRegistersOutsideItsOwnRange) {
  UINT8 data = 0;
  // The values sit just outside each range: 0x80 is the first past the lower bank, 0x7F the last
  // before the upper one, and 0x100 the first past both. The dispatcher answers the last with "not
  // found" because no bank takes it, while a bank called directly reports a bad parameter.
  EXPECT_EQ(CmosLowerBankAccess(services(), CMOS_OPERATION_READ, 0x80, &data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CmosUpperBankAccess(services(), CMOS_OPERATION_READ, 0x7F, &data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CmosUpperBankAccess(services(), CMOS_OPERATION_WRITE, 0x100, &data), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(cmosTraffic().empty());
  EXPECT_EQ(CmosBankDispatch(services(), CMOS_OPERATION_READ, 0x100, &data), EFI_NOT_FOUND);
}

TEST_F(CmosAccess, NullOutputsAreRefused) {
  // The token is a valid one, the whole of register 0x40, so only the null pointer can be the
  // reason for the refusal.
  EXPECT_EQ(manager_->Read(manager_, 0x8200, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(manager_->ComputeChecksum(manager_, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(manager_->ReadChecksum(manager_, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(manager_->ReadManagerAddress(manager_, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(manager_->GetLegacyStatus(manager_, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
