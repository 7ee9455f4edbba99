/*
 * Drives the UART setup and text routines against the board's simulated 16550 and judges them by
 * what reached the device: the port trace, the divisor latch, the line-status reads and the
 * transmitted bytes. The text tests hold the transmitter busy for a while or for good, and count
 * stalls to see how the retries are spaced.
 */
#include "statuscode/serial_port.h"

#include <gtest/gtest.h>

#include "ppi/stall.h"
#include "statuscode/status_code_router.h"
#include "tests/statuscode/platform_fixture.h"

namespace {

using board::IoAccess;
using board::IoDirection;

using test::CountingStall;

class SerialPort : public test::PlatformFixture {
 protected:
  // Left to the tests rather than done in set-up, so that one of them can run with no stall PPI.
  void installStall() { installPpi(EFI_GUID(EFI_PEI_STALL_PPI_GUID), &stall_.ppi); }
  board::Uart16550 &uart() { return board().uart(); }
  CountingStall stall_;
};

TEST_F(SerialPort, InitProgramsDivisorAndLineFormatOnly) {
  EXPECT_EQ(UartInit(), EFI_SUCCESS);
  // Bit 7 of 0x3FB opens the divisor latch, so 0x3F8 and 0x3F9 take the divisor's low and high
  // bytes in between. The closing 0x07 clears that bit, which makes 0x3F8 the data port again.
  EXPECT_EQ(bus().trace(), (std::vector<IoAccess>{{0x3FB, 1, IoDirection::kWrite, 0x87},
                                                  {0x3F8, 1, IoDirection::kWrite, 0x01},
                                                  {0x3F9, 1, IoDirection::kWrite, 0x00},
                                                  {0x3FB, 1, IoDirection::kWrite, 0x07}}));
  EXPECT_EQ(uart().divisor(), 1);
  EXPECT_EQ(uart().baudRate(), 115200u);
  EXPECT_EQ(uart().lineControl(), 0x07);
}

TEST_F(SerialPort, DivisorRoundsUpAndRejectsWhatDoesNotFit) {
  struct Case {
    uint32_t clock, rate;
    EFI_STATUS status;
    uint16_t divisor;
  };
  // The divisor is clock / (16 * rate), rounded up: 1843200 / 153600 is 12, and 1843200 / 1600000
  // is 1.152, so 2. Rate 1 needs 115200, more than 16 bits hold; 16 * 0x10000000 no longer fits in
  // 32 bits.
  for (const Case &c : {Case{1843200, 9600, EFI_SUCCESS, 12}, Case{1843200, 100000, EFI_SUCCESS, 2},
                        Case{1843200, 1, EFI_INVALID_PARAMETER, 0}, Case{0, 115200, EFI_INVALID_PARAMETER, 0},
                        Case{1843200, 0x10000000, EFI_INVALID_PARAMETER, 0}}) {
    uart().reset();
    bus().clearTrace();
    EXPECT_EQ(UartInitWith(c.clock, c.rate), c.status) << c.clock << "/" << c.rate;
    EXPECT_EQ(uart().divisor(), c.divisor);
    if (c.status != EFI_SUCCESS) {
      EXPECT_TRUE(bus().trace().empty()) << "a rejected divisor touches no port";
    }
  }
}

TEST_F(SerialPort, LineFeedsGoOutAsCarriageReturnLineFeed) {
  EXPECT_EQ(UartWriteText(services(), "a\nb\n\n"), EFI_SUCCESS);
  EXPECT_EQ(uart().transmitted(), "a\r\nb\r\n\r\n");
  EXPECT_EQ(UartWriteText(services(), nullptr), EFI_SUCCESS);
  EXPECT_EQ(uart().transmitted(), "a\r\nb\r\n\r\n");
}

TEST_F(SerialPort, StuckTransmitterCostsSeventeenAttemptsThenDropsTheText) {
  installStall();
  uart().holdTransmitter();
  EXPECT_EQ(UartWriteText(services(), "hello"), EFI_SUCCESS);
  EXPECT_EQ(uart().lineStatusReads(), 17u * 512u);
  // Each failed attempt is followed by a stall, the last one included.
  EXPECT_EQ(CountingStall::calls, std::vector<UINTN>(17, 1000));
  EXPECT_EQ(uart().transmitted(), "");
  EXPECT_TRUE(accessesTo(0x3F8, 0x3F8).empty()) << "nothing is written to the data port";
}

TEST_F(SerialPort, WithoutAStallPpiAttemptsFollowAtOnce) {
  uart().holdTransmitter();
  (void)UartWriteText(services(), "x");
  EXPECT_EQ(uart().lineStatusReads(), 17u * 512u);
  EXPECT_TRUE(CountingStall::calls.empty());
}

TEST_F(SerialPort, ASlowLineIsRetriedAndTheTextArrivesWhole) {
  installStall();
  uart().holdTransmitter(600);  // longer than one attempt's 512 reads
  EXPECT_EQ(UartWriteText(services(), "ok"), EFI_SUCCESS);
  EXPECT_EQ(uart().transmitted(), "ok");
  // The first attempt uses up 512 of the 600 busy reads; after one stall the second outlasts the
  // other 88.
  EXPECT_EQ(CountingStall::calls.size(), 1u);
}

TEST_F(SerialPort, CarriageReturnIsSentAgainWhenItsLineFeedFailed) {
  installStall();
  uart().holdAfterNextByte(512);  // the CR goes out, its LF's first attempt fails
  EXPECT_EQ(UartWriteText(services(), "\n"), EFI_SUCCESS);
  // A retry repeats the whole CR LF pair, not just the byte that failed, hence the second CR.
  EXPECT_EQ(uart().transmitted(), "\r\r\n");
  EXPECT_EQ(CountingStall::calls.size(), 1u);
}

}  // namespace
