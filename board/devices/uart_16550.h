// A 16550 UART at 0x3F8-0x3FF, modelled after the datasheet's register set:
// the divisor latch behind DLAB (bit 7 of the line control register), line
// status with the transmit-empty bits, and a transmit sink. Transmission is
// instantaneous unless a test holds the transmitter busy.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "board/devices/event_log.h"
#include "board/io_bus.h"

namespace board {

class Uart16550 : public IoDevice {
 public:
  static constexpr uint16_t kBase = 0x3F8;
  static constexpr uint16_t kLast = 0x3FF;
  static constexpr uint32_t kInputClock = 1843200;

  // Register offsets.
  static constexpr uint16_t kData = 0;             // THR/RBR, or DLL with DLAB set
  static constexpr uint16_t kInterruptEnable = 1;  // IER, or DLM with DLAB set
  static constexpr uint16_t kInterruptId = 2;      // IIR on read, FCR on write
  static constexpr uint16_t kLineControl = 3;
  static constexpr uint16_t kModemControl = 4;
  static constexpr uint16_t kLineStatus = 5;
  static constexpr uint16_t kModemStatus = 6;
  static constexpr uint16_t kScratch = 7;

  // Register fields.
  static constexpr uint8_t kIerWritable = 0x0F;      // four interrupt enables; bits 7:4 read 0
  static constexpr uint8_t kIirNoInterrupt = 0x01;   // bit 0 set: nothing pending
  static constexpr uint8_t kIirFifosEnabled = 0xC0;  // bits 7:6 show the FIFO enable
  static constexpr uint8_t kFcrFifoEnable = 0x01;
  // FIFO enable, DMA mode and trigger level are kept; the two FIFO reset
  // bits clear themselves and bits 5:4 are reserved.
  static constexpr uint8_t kFcrKept = 0xC9;
  static constexpr uint8_t kLcrDlab = 0x80;
  static constexpr uint8_t kMcrWritable = 0x1F;  // bits 7:5 read 0
  static constexpr uint8_t kLsrTransmitHoldingEmpty = 0x20;
  static constexpr uint8_t kLsrTransmitterEmpty = 0x40;
  static constexpr uint8_t kMsrClearToSend = 0x10;
  static constexpr uint8_t kMsrDataSetReady = 0x20;
  static constexpr uint8_t kMsrCarrierDetect = 0x80;

  static constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();

  explicit Uart16550(EventLog *events = nullptr) : events_(events) { reset(); }

  std::string name() const override { return "16550 UART"; }
  uint32_t read(uint16_t offset, uint8_t width) override;
  void write(uint16_t offset, uint8_t width, uint32_t value) override;
  void reset() override;

  // The next `reads` line-status reads show the transmitter busy; kForever
  // keeps it busy until the next reset or call.
  void holdTransmitter(uint64_t reads = kForever) { busy_reads_ = reads; }
  // After the next transmitted byte, the transmitter stays busy for `reads`
  // line-status reads (a slow line between two characters).
  void holdAfterNextByte(uint64_t reads) { busy_after_byte_ = reads; }

  const std::string &transmitted() const { return transmitted_; }
  uint16_t divisor() const { return static_cast<uint16_t>(dlm_ << 8 | dll_); }
  uint8_t lineControl() const { return lcr_; }
  // 0 while the divisor is 0 (the chip does not run then).
  uint32_t baudRate() const { return divisor() == 0 ? 0 : kInputClock / (16u * divisor()); }
  uint64_t lineStatusReads() const { return line_status_reads_; }

 private:
  bool dlab() const { return (lcr_ & kLcrDlab) != 0; }

  EventLog *events_;
  uint8_t dll_ = 0, dlm_ = 0, ier_ = 0, fcr_ = 0, lcr_ = 0, mcr_ = 0, scratch_ = 0;
  uint64_t busy_reads_ = 0;
  uint64_t busy_after_byte_ = 0;
  uint64_t line_status_reads_ = 0;
  std::string transmitted_;
};

}  // namespace board
