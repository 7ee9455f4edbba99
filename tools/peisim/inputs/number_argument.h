// A 32-bit number given on the command line, decimal or 0x hex.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace peisim {

// Throws std::runtime_error "OPTION: 'TEXT' is not a 32-bit WHAT" for text
// that is not a whole number below 2^32.
inline uint32_t parseUint32(const std::string &option, const std::string &text, const std::string &what) {
  size_t used = 0;
  unsigned long long value = 0;
  try {
    value = std::stoull(text, &used, 0);
  } catch (const std::exception &) {
    used = 0;
  }
  // stoull takes a leading minus sign and wraps.
  if (used != text.size() || value > 0xFFFFFFFFull || text.find('-') != std::string::npos) {
    throw std::runtime_error(option + ": '" + text + "' is not a 32-bit " + what);
  }
  return static_cast<uint32_t>(value);
}

}  // namespace peisim
