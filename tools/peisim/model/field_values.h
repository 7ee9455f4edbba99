// How values read wherever a view shows them, so that every command reads
// alike: addresses as 8-digit hex, sizes in hex and decimal, ranges by their
// first and last byte, statuses by name, and GUIDs with the firmware's name
// for them, in text and as JSON.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "efi_types.h"

namespace peisim {

// "0xFFF00000": addresses and other 32-bit values, at least 8 digits.
std::string hexAddress(uint64_t value);
// "0x1F": a value in as few digits as it needs.
std::string hexValue(uint64_t value);
// "0x1000 (4096)": sizes and counts of bytes.
std::string sizeText(uint64_t size);
// "1 item", "3 items": a count with its noun, singular for one.
std::string countText(uint64_t count, const char *singular, const char *plural);
// "0x50000000-0x50000FFF, 0x1000 (4096) bytes": a range by its first and
// last byte; "0x50000000, 0x0 (0) bytes" when it is empty.
std::string rangeText(uint64_t start, uint64_t size);
// "EFI_PEI_LOAD_FILE_PPI (B9E0ABFE-...)", or the GUID alone when the
// firmware has no name for it; `name` names it instead when given.
std::string guidLabel(const EFI_GUID &guid, const std::string &name = "");
// {"guid": "...", "name": "..."}: name is the one given, else the
// firmware's, and is left out when neither exists.
nlohmann::ordered_json guidJson(const EFI_GUID &guid, const std::string &name = "");
// "EFI_NOT_FOUND", or the number in hex when it has no name.
std::string statusText(uint32_t status);
// The name alone, when the status has one.
std::optional<std::string> statusName(uint32_t status);

}  // namespace peisim
