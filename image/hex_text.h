// "0x1F"-style numbers for messages and names.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace image {

inline std::string hexText(uint64_t value, int digits = 0) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

}  // namespace image
