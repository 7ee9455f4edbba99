/*
 * Drives the serial port model through register reads and writes and checks the outcome with its
 * accessors. One test loads the divisor and then sends a byte; the other watches the transmitter
 * bits of line status.
 */
#include "board/devices/uart_16550.h"

#include <gtest/gtest.h>

namespace {

using board::Uart16550;

TEST(Uart16550, DivisorLatchSharesItsOffsetsWithDataAndInterruptEnable) {
  board::EventLog events;
  Uart16550 uart(&events);
  // Bit 7 of line control opens the divisor latch, so the next two writes load 0x000C, low byte
  // first: 115200 / 12 = 9600 baud.
  uart.write(Uart16550::kLineControl, 1, 0x83);
  uart.write(Uart16550::kData, 1, 0x0C);
  uart.write(Uart16550::kInterruptEnable, 1, 0x00);
  EXPECT_EQ(uart.read(Uart16550::kData, 1), 0x0Cu);
  uart.write(Uart16550::kLineControl, 1, 0x03);
  EXPECT_EQ(uart.divisor(), 12);
  EXPECT_EQ(uart.baudRate(), 9600u);
  EXPECT_EQ(uart.transmitted(), "") << "latch writes are not data";
  uart.write(Uart16550::kInterruptEnable, 1, 0xFF);
  EXPECT_EQ(uart.read(Uart16550::kInterruptEnable, 1), 0x0Fu) << "IER keeps its four bits";
  uart.write(Uart16550::kData, 1, 'Z');
  EXPECT_EQ(uart.transmitted(), "Z");
  EXPECT_EQ(events.events(), (std::vector<board::BoardEvent>{{board::EventKind::kSerialByte, 'Z', 0, 0}}));
}

TEST(Uart16550, LineStatusShowsTransmitEmptyUnlessHeld) {
  Uart16550 uart;
  EXPECT_EQ(uart.read(Uart16550::kLineStatus, 1), 0x60u);
  // The hold is counted in status reads: two give 0x00, the third 0x60.
  uart.holdTransmitter(2);
  EXPECT_EQ(uart.read(Uart16550::kLineStatus, 1), 0x00u);
  EXPECT_EQ(uart.read(Uart16550::kLineStatus, 1), 0x00u);
  EXPECT_EQ(uart.read(Uart16550::kLineStatus, 1), 0x60u);
  uart.holdTransmitter();
  for (int i = 0; i < 1000; i++) ASSERT_EQ(uart.read(Uart16550::kLineStatus, 1), 0x00u);
  // 1 + 3 + 1000 reads so far.
  EXPECT_EQ(uart.lineStatusReads(), 1004u);
  uart.reset();
  EXPECT_EQ(uart.read(Uart16550::kLineStatus, 1), 0x60u) << "reset releases the transmitter";
  EXPECT_EQ(uart.divisor(), 0);
  EXPECT_EQ(uart.baudRate(), 0u);
}

}  // namespace
