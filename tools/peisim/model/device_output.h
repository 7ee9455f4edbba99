// What the boot showed on the board's output devices, in the order it
// happened: POST codes (each with the status code that caused it), serial
// text, checkpoint identifiers and indicators.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"

namespace peisim {

struct ReportedCode {
  uint32_t type;
  uint32_t value;
  uint32_t instance;
};

struct OutputItem {
  enum class Kind { kPostCode, kSerial, kCheckpoint, kIndicator };
  Kind kind;
  uint32_t value = 0;   // POST code, checkpoint word or indicator byte
  uint32_t detail = 0;  // mailbox command
  std::string text;     // serial text or the checkpoint's characters
  // The report being handled when the output appeared; none for output the
  // firmware wrote on its own (the entry's POST code 0x10).
  std::optional<ReportedCode> cause;
};

// Consecutive serial bytes of one report form one item.
std::vector<OutputItem> deviceOutput(const std::vector<board::BoardEvent> &events);

}  // namespace peisim
