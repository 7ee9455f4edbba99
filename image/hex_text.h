// "0x1F"-style numbers for messages and names, and bytes shown as hex.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <sstream>
#include <string>

namespace image {

inline std::string hexText(uint64_t value, int digits = 0) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// "3C00A1": two digits a byte, the first `limit` bytes, then "..." when
// there are more.
inline std::string hexBytes(std::span<const uint8_t> data, size_t limit = SIZE_MAX) {
  std::string out;
  for (size_t i = 0; i < data.size() && i < limit; i++) out += hexText(data[i], 2).substr(2);
  if (data.size() > limit) out += "...";
  return out;
}

// Sixteen bytes a line, each line indented and led by its offset.
inline std::string hexDump(std::span<const uint8_t> data) {
  std::ostringstream out;
  for (size_t row = 0; row < data.size(); row += 16) {
    out << "  " << hexText(row, 4).substr(2) << ":";
    for (size_t i = row; i < row + 16 && i < data.size(); i++) out << " " << hexText(data[i], 2).substr(2);
    out << "\n";
  }
  return out.str();
}

}  // namespace image
