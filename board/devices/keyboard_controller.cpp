/*
 * Answers the data and status ports from one shared state: decoding and absence are checked first,
 * then the stuck mode, then the startup countdown and the output buffer.
 */
#include "board/devices/keyboard_controller.h"

namespace board {

uint8_t KeyboardController::read(uint16_t port) {
  // Counted before the decode check, so polls that get 0xFF from an undecoded port count too.
  if (port == kStatusPort)
    status_reads_++;
  else
    data_reads_++;
  if ((decoder_ && !decoder_->decodes(port)) || mode_ == Mode::kAbsent) return 0xFF;
  if (mode_ == Mode::kStuck) return port == kStatusPort ? stuck_status_ : 0xFF;
  if (port == kStatusPort) {
    if (startup_reads_ > 0) {
      startup_reads_--;
      return 0xFF;
    }
    return static_cast<uint8_t>(kSystemFlag | kUnlocked | (output_full_ ? kOutputFull | extra_status_ : 0));
  }
  output_full_ = false;  // reading the data port empties the buffer
  return output_;
}

void KeyboardController::write(uint16_t port, uint8_t value) {
  if ((decoder_ && !decoder_->decodes(port)) || mode_ == Mode::kAbsent) return;
  writes_.push_back({port, value});
}

}  // namespace board
