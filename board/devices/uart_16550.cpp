/*
 * Answers register accesses from plain byte fields and collects sent bytes in a string, recording
 * them in the event log when there is one. DLAB decides whether the first two offsets reach the
 * divisor latch or the data and interrupt enable registers, so a driver sets it for the divisor
 * and clears it before sending.
 */
#include "board/devices/uart_16550.h"

namespace board {

void Uart16550::reset() {
  // Datasheet reset values; the divisor latch is undefined there, kept as 0.
  dll_ = dlm_ = ier_ = fcr_ = lcr_ = mcr_ = scratch_ = 0;
  busy_reads_ = 0;
  busy_after_byte_ = 0;
  line_status_reads_ = 0;
  transmitted_.clear();
}

uint32_t Uart16550::read(uint16_t offset, uint8_t) {
  switch (offset) {
    case kData: return dlab() ? dll_ : 0;  // nothing is ever received
    case kInterruptEnable: return dlab() ? dlm_ : ier_;
    case kInterruptId: return (fcr_ & kFcrFifoEnable) ? kIirFifosEnabled | kIirNoInterrupt : kIirNoInterrupt;
    case kLineControl: return lcr_;
    case kModemControl: return mcr_;
    case kLineStatus: {
      line_status_reads_++;
      if (busy_reads_ > 0) {
        // A hold of 3 gives three busy reads and the fourth shows empty; kForever is not counted
        // down.
        if (busy_reads_ != kForever) busy_reads_--;
        return 0x00;
      }
      return kLsrTransmitHoldingEmpty | kLsrTransmitterEmpty;
    }
    case kModemStatus: return kMsrClearToSend | kMsrDataSetReady | kMsrCarrierDetect;  // a null-modem cable
    case kScratch: return scratch_;
  }
  return 0xFF;
}

void Uart16550::write(uint16_t offset, uint8_t, uint32_t value) {
  uint8_t byte = static_cast<uint8_t>(value);
  switch (offset) {
    case kData:
      if (dlab()) {
        dll_ = byte;
      } else {
        transmitted_.push_back(static_cast<char>(byte));
        if (busy_after_byte_ > 0) {
          // The armed hold moves to the active counter and is cleared, so it follows this one byte
          // only.
          busy_reads_ = busy_after_byte_;
          busy_after_byte_ = 0;
        }
        if (events_) events_->record(EventKind::kSerialByte, byte);
      }
      break;
    case kInterruptEnable:
      if (dlab())
        dlm_ = byte;
      else
        ier_ = byte & kIerWritable;
      break;
    case kInterruptId: fcr_ = byte & kFcrKept; break;
    case kLineControl: lcr_ = byte; break;
    case kModemControl: mcr_ = byte & kMcrWritable; break;
    case kLineStatus:
    case kModemStatus: break;  // read-only
    case kScratch: scratch_ = byte; break;
  }
}

}  // namespace board
