// GUIDs in their text form "11111111-2222-3333-4444-555555555555" and as the
// 16 mixed-endian bytes stored in flash.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "efi_types.h"
#include "image/bytes.h"

namespace image {

// Throws ImageError on anything but 8-4-4-4-12 hex digits.
EFI_GUID parseGuid(std::string_view text);
std::optional<EFI_GUID> tryParseGuid(std::string_view text);
std::string formatGuid(const EFI_GUID &guid);

bool sameGuid(const EFI_GUID &a, const EFI_GUID &b);
// The stored form; loadGuid reads 16 bytes at any alignment.
Bytes guidBytes(const EFI_GUID &guid);
EFI_GUID loadGuid(const uint8_t *bytes);

}  // namespace image
