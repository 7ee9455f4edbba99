/*
 * Converts GUIDs between text, the structure and raw bytes. Text is read field by field, most
 * significant digit first, while the byte functions copy the structure as it lies in memory, so on
 * a little-endian host the first three fields appear reversed in the bytes.
 */
#include "image/guid.h"

#include <cstdio>
#include <cstring>

namespace image {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<EFI_GUID> tryParseGuid(std::string_view text) {
  constexpr size_t kLength = 36;
  if (text.size() != kLength) return std::nullopt;
  uint8_t digits[16];
  size_t n = 0;
  for (size_t i = 0; i < kLength; i += 2) {
    // Each round reads two digits; at a dash the index first moves on by one. From 8 it reads 9
    // and 10, then goes on at 11, so the 36 characters yield exactly 16 bytes.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
    }
    int high = hexValue(text[i]);
    int low = hexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digits[n++] = static_cast<uint8_t>(high << 4 | low);
  }
  EFI_GUID guid;
  // "12345678" becomes 0x12345678 on any host, as the shifts do not depend on byte order.
  guid.Data1 = uint32_t{digits[0]} << 24 | uint32_t{digits[1]} << 16 | uint32_t{digits[2]} << 8 | digits[3];
  guid.Data2 = static_cast<uint16_t>(digits[4] << 8 | digits[5]);
  guid.Data3 = static_cast<uint16_t>(digits[6] << 8 | digits[7]);
  std::memcpy(guid.Data4, digits + 8, 8);
  return guid;
}

EFI_GUID parseGuid(std::string_view text) {
  if (auto guid = tryParseGuid(text)) return *guid;
  throw ImageError("not a GUID: \"" + std::string(text) + "\" (expected 11111111-2222-3333-4444-555555555555)");
}

std::string formatGuid(const EFI_GUID &guid) {
  // Room for the 36 characters and the terminator.
  char text[40];
  std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return text;
}

bool sameGuid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0; }

Bytes guidBytes(const EFI_GUID &guid) {
  Bytes bytes(sizeof(EFI_GUID));
  std::memcpy(bytes.data(), &guid, sizeof(EFI_GUID));
  return bytes;
}

EFI_GUID loadGuid(const uint8_t *bytes) {
  EFI_GUID guid;
  std::memcpy(&guid, bytes, sizeof(EFI_GUID));
  return guid;
}

}  // namespace image
