// The status word's side effects on the chip: the latches of register 0x46,
// the diagnostic byte 0x0E, and the legacy status that reads them back.
#include <gtest/gtest.h>

#include "tests/cmos/cmos_fixture.h"

namespace {

using namespace cmostest;

class CmosStatus : public CmosFixture {
 protected:
  // create() builds the record without running the hook, so nothing has judged the chip or touched
  // the two bytes, and the trace is empty. The usable bit is cleared in the field itself, which
  // causes no traffic.
  CMOS_MANAGER_PPI *startWith(uint8_t latches, uint8_t diagnostic, bool usable = true) {
    start({.fill = [=](std::array<uint8_t, 256> &bytes) {
      bytes[0x46] = latches;
      bytes[0x0E] = diagnostic;
    }});
    CMOS_MANAGER_PPI *manager = create();
    if (!usable) manager->Status &= ~CMOS_STS_USABLE;
    return manager;
  }
};

TEST_F(CmosStatus, SettingAnEventLatchesItWhileUsableAndMarksTheDiagnosticByte) {
  struct Case {
    const char *name;
    UINT32 bits;
    bool usable;
    uint8_t latches;     // register 0x46 afterwards, from 0x80
    uint8_t diagnostic;  // register 0x0E afterwards, from 0x01
  };
  // Both registers start with an unrelated bit set, 0x80 and 0x01, to show that bits are added and
  // the rest is kept. A bad checksum gives 0x80 | 0x02 = 0x82 and 0x01 | 0x40 = 0x41. On an
  // unusable chip 0x46 stays 0x80, while 0x0E still becomes 0x01 | 0x40 | 0x80 = 0xC1.
  const Case cases[] = {
      {"bad checksum", CMOS_STS_BAD_CHECKSUM, true, 0x82, 0x41},
      {"power lost", CMOS_STS_POWER_LOST, true, 0x81, 0x81},
      {"defaults loaded", CMOS_STS_DEFAULTS_LOADED, true, 0x84, 0x01},
      {"first boot", CMOS_STS_FIRST_BOOT, true, 0x88, 0x01},
      {"no latch for other bits", CMOS_STS_MEMORY | CMOS_STS_BSP, true, 0x80, 0x01},
      {"not usable: no latches, the diagnostic bits all the same", CMOS_STS_BAD_CHECKSUM | CMOS_STS_POWER_LOST, false,
       0x80, 0xC1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CMOS_MANAGER_PPI *manager = startWith(0x80, 0x01, c.usable);
    UINT32 before = manager->Status;
    manager->SetStatus(manager, c.bits);
    EXPECT_EQ(field(manager->Status), before | c.bits);
    EXPECT_EQ(reg(0x46), c.latches);
    EXPECT_EQ(reg(0x0E), c.diagnostic);
  }
}

TEST_F(CmosStatus, LatchesGoInTheirOrderBeforeTheDiagnosticByte) {
  CMOS_MANAGER_PPI *manager = startWith(0x00, 0x00);
  manager->SetStatus(manager,
                     CMOS_STS_POWER_LOST | CMOS_STS_BAD_CHECKSUM | CMOS_STS_DEFAULTS_LOADED | CMOS_STS_FIRST_BOOT);
  // Each latch is a token of its own and is read and written back separately, though all four
  // share one register. The next read must therefore see the previous write, or an earlier latch
  // would be lost. The order is that of the tokens; in the diagnostic byte, bad checksum comes
  // before power lost.
  EXPECT_EQ(cmosTraffic(), concat({
                               lowerRead(0x46, 0x00), lowerWrite(0x46, 0x01),  // 0x1230
                               lowerRead(0x46, 0x01), lowerWrite(0x46, 0x03),  // 0x1231
                               lowerRead(0x46, 0x03), lowerWrite(0x46, 0x07),  // 0x1232
                               lowerRead(0x46, 0x07), lowerWrite(0x46, 0x0F),  // 0x1233
                               lowerRead(0x0E, 0x00), lowerWrite(0x0E, 0x40),  // bad checksum
                               lowerRead(0x0E, 0x40), lowerWrite(0x0E, 0xC0),  // power lost
                           }));
}

TEST_F(CmosStatus, ClearingAnEventLeavesItsLatchAndDiagnosticBit) {
  CMOS_MANAGER_PPI *manager = startWith(0x00, 0x00);
  manager->SetStatus(manager, CMOS_STS_POWER_LOST | CMOS_STS_BAD_CHECKSUM);
  // Removes the latching traffic of SetStatus, so only the clearing is compared.
  bus().clearTrace();
  manager->ClearStatus(manager, CMOS_STS_POWER_LOST);
  EXPECT_EQ(manager->Status & CMOS_STS_POWER_LOST, 0u);
  EXPECT_NE(manager->Status & CMOS_STS_BAD_CHECKSUM, 0u);
  // The diagnostic byte is accessed, but its power-lost bit 0x80 stays, as does latch 0x01 in
  // register 0x46. Both keep the event on record after the status has dropped it.
  EXPECT_EQ(cmosTraffic(), concat({lowerRead(0x0E, 0xC0), lowerWrite(0x0E, 0xC0)})) << "read and written back";
  EXPECT_EQ(reg(0x46), 0x03);

  bus().clearTrace();
  // A status bit without a diagnostic bit does not reach the chip at all.
  manager->ClearStatus(manager, CMOS_STS_MEMORY);
  EXPECT_TRUE(cmosTraffic().empty());
}

TEST_F(CmosStatus, LegacyStatusReadsTheLatchesOfAUsableChipAndTheStatusOtherwise) {
  struct Case {
    const char *name;
    bool usable;
    uint8_t latches;
    UINT32 status;
    uint8_t caller_flags;
    uint8_t flags;
  };
  // The low six flag bits are rebuilt and the caller's top two are kept. With all latches set and
  // buffering on, 0xC2 becomes 0xC0 | 0x3C | 0x01 = 0xFD, losing the caller's 0x02 because the
  // chip is usable. Latches 0x05 are power lost and defaults loaded, which gives 0x04 | 0x10 =
  // 0x14.
  const Case cases[] = {
      {"usable: every latch, buffered", true, 0x0F, CMOS_STS_BUFFERED, 0xC2, 0xFD},
      {"usable: latches, not this boot's status", true, 0x05, CMOS_STS_BAD_CHECKSUM | CMOS_STS_FIRST_BOOT, 0x3F, 0x14},
      {"not usable: this boot's status, not the latches", false, 0x0F, CMOS_STS_POWER_LOST | CMOS_STS_FIRST_BOOT, 0x00,
       0x26},
      {"not usable: bad checksum and defaults loaded", false, 0x00, CMOS_STS_BAD_CHECKSUM | CMOS_STS_DEFAULTS_LOADED,
       0x40, 0x5A},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CMOS_MANAGER_PPI *manager = startWith(c.latches, 0x5C, c.usable);
    // Keeps only the usable bit of what create() set, so no other status bit can slip into the
    // flags.
    manager->Status = (manager->Status & CMOS_STS_USABLE) | c.status;
    CMOS_LEGACY_STATUS legacy{0, 0, 0, 0, c.caller_flags};
    ASSERT_EQ(manager->GetLegacyStatus(manager, &legacy), EFI_SUCCESS);
    EXPECT_EQ(legacy.DiagnosticRegister, 0x0E);
    EXPECT_EQ(legacy.DiagnosticValue, 0x5C);
    EXPECT_EQ(legacy.StatusDRegister, 0x0D);
    EXPECT_EQ(legacy.StatusDValue, 0x80);
    EXPECT_EQ(legacy.Flags, c.flags);
    // The chip's own bytes first, bypassing buffered mode, then the latches.
    std::vector<IoAccess> expected = concat({lowerRead(0x0D, 0x80), lowerRead(0x0E, 0x5C)});
    // A usable chip is asked for each of the four latches in turn, so register 0x46 is read four
    // times. An unusable one is not asked, as its latches cannot be relied on.
    if (c.usable) {
      for (int i = 0; i < 4; i++) expected = concat({expected, lowerRead(0x46, c.latches)});
    }
    EXPECT_EQ(cmosTraffic(), expected);
  }
}

}  // namespace
