// The platform's answers at the manager's start, and what each reads.
#include "cmos/cmos_platform_checks.h"

#include <gtest/gtest.h>

#include "tests/cmos/cmos_fixture.h"

namespace {

using namespace cmostest;

class CmosPlatformChecks : public CmosFixture {};

TEST_F(CmosPlatformChecks, TheBatteryIsTheValidRamBitOfRegisterD) {
  for (bool battery : {true, false}) {
    start({.battery = battery});
    EXPECT_EQ(CmosBatteryGoodCheck(services()), battery);
    // One read of the chip decides. The index goes out as 0x8D, since the manager sets bit 7 on
    // port 0x70, and bit 7 of the answer is the battery.
    EXPECT_EQ(cmosTraffic(), lowerRead(0x0D, battery ? 0x80 : 0x00));
  }
}

TEST_F(CmosPlatformChecks, ClockPowerIsGoodWhileTheBridgeLatchedNoFailure) {
  for (bool failed : {false, true}) {
    start({.rtc_power_failed = failed});
    EXPECT_EQ(RtcPowerGood(services()), !failed);
    // 0x8000F8A4 is the enable bit with bus 0, device 31, function 0 and register 0xA4. A single
    // byte is then read, in which 0x04 is the latched failure.
    EXPECT_EQ(accessesTo(0xCF8, 0xCFF),
              (std::vector<IoAccess>{{0xCF8, 4, IoDirection::kWrite, 0x8000F8A4},
                                     {0xCFC, 1, IoDirection::kRead, failed ? 0x04u : 0x00u}}));
  }
}

// The acknowledgement is a write of one to the latch, with the suspend
// well's status written as zero and the other bits as they read.
TEST_F(CmosPlatformChecks, AcknowledgingThePowerFailureClearsOnlyTheLatch) {
  start({.rtc_power_failed = true});
  board::Board::instance().pci().write8(0x1F, 0, 0xA4, 0x04 | 0x02 | 0x01);  // both status bits and a setting
  RtcPowerFailureAcknowledge(services());
  EXPECT_EQ(accessesTo(0xCF8, 0xCFF), (std::vector<IoAccess>{{0xCF8, 4, IoDirection::kWrite, 0x8000F8A4},
                                                             {0xCFC, 1, IoDirection::kRead, 0x07},
                                                             {0xCF8, 4, IoDirection::kWrite, 0x8000F8A4},
                                                             {0xCFC, 1, IoDirection::kWrite, 0x05}}));
  EXPECT_EQ(board::Board::instance().pci().read8(0x1F, 0, 0xA4), 0x03);
  EXPECT_TRUE(RtcPowerGood(services()));
}

TEST_F(CmosPlatformChecks, TheBootstrapProcessorIsBit8OfMsr1B) {
  for (bool bootstrap : {true, false}) {
    start({.bootstrap = bootstrap});
    EXPECT_EQ(CmosBspCheck(services()), bootstrap);
  }
  // The loop ended on an application processor, and the answer is still yes: this check does not
  // depend on the processor.
  EXPECT_TRUE(CmosDefaultsOnFirstBootCheck(services()));
}

TEST_F(CmosPlatformChecks, AFirstBootIsOneWithoutAReadableMonotonicCounter) {
  start({.booted_before = true});
  EXPECT_FALSE(CmosFirstBootCheck(services()));
  start({.booted_before = false});
  EXPECT_TRUE(CmosFirstBootCheck(services()));
  // start() empties the call list, so this one call belongs to the second check alone.
  ASSERT_EQ(FakeVariables::calls.size(), 1u);
  EXPECT_EQ(FakeVariables::calls[0].name, u"MonotonicCounter");

  // Without the variable PPI nothing can be read either.
  test::CoreHarness bare;
  EXPECT_TRUE(CmosFirstBootCheck(bare.services()));
}

}  // namespace
