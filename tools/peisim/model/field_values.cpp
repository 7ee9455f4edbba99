/*
 * Formats numbers, ranges, statuses and GUIDs as text or JSON, with image::hexText doing the hex.
 * The larger formats are built from the smaller ones, so a change to hexAddress or sizeText also
 * shows in rangeText. guidLabel and guidJson choose a name by the same rule and have to stay in
 * step.
 */
#include "tools/peisim/model/field_values.h"

#include <utility>

#include "image/hex_text.h"
#include "tools/peisim/model/guid_names.h"

namespace peisim {

std::string hexAddress(uint64_t value) { return image::hexText(value, 8); }

std::string hexValue(uint64_t value) { return image::hexText(value); }

std::string sizeText(uint64_t size) { return image::hexText(size) + " (" + std::to_string(size) + ")"; }

std::string countText(uint64_t count, const char *singular, const char *plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

std::string rangeText(uint64_t start, uint64_t size) {
  std::string first = hexAddress(start);
  // An empty range has no last byte: for start 0x50000000 and size 0, start + size - 1 would give
  // 0x4FFFFFFF, below the start.
  return (size == 0 ? first : first + "-" + hexAddress(start + size - 1)) + ", " + sizeText(size) + " bytes";
}

std::string guidLabel(const EFI_GUID &guid, const std::string &name) {
  // A name from the caller wins, and an empty one means the lookup decides.
  std::string known = name.empty() ? guidName(guid).value_or("") : name;
  return known.empty() ? formatGuid(guid) : known + " (" + formatGuid(guid) + ")";
}

// Looks for an exact match in the table. A status that is not listed gives nullopt, and statusText
// then falls back to 8 hex digits.
std::optional<std::string> statusName(uint32_t status) {
  // clang-format off
  static constexpr std::pair<uint32_t, const char *> kNames[] = {
      {EFI_SUCCESS, "EFI_SUCCESS"},                     {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
      {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"}, {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
      {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE"},     {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
      {EFI_NOT_READY, "EFI_NOT_READY"},                 {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
      {EFI_WRITE_PROTECTED, "EFI_WRITE_PROTECTED"},     {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
      {EFI_VOLUME_CORRUPTED, "EFI_VOLUME_CORRUPTED"},   {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},         {EFI_TIMEOUT, "EFI_TIMEOUT"},
      {EFI_NOT_STARTED, "EFI_NOT_STARTED"},             {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
      {EFI_ABORTED, "EFI_ABORTED"},                     {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION"},
      {EFI_CRC_ERROR, "EFI_CRC_ERROR"},                 {EFI_NOT_AVAILABLE_YET, "EFI_NOT_AVAILABLE_YET"},
  };
  // clang-format on
  for (auto [value, name] : kNames) {
    if (value == status) return name;
  }
  return std::nullopt;
}

std::string statusText(uint32_t status) { return statusName(status).value_or(image::hexText(status, 8)); }

nlohmann::ordered_json guidJson(const EFI_GUID &guid, const std::string &name) {
  // ordered_json keeps insertion order, so guid comes before name in the output.
  nlohmann::ordered_json out{{"guid", formatGuid(guid)}};
  std::string known = name.empty() ? guidName(guid).value_or("") : name;
  if (!known.empty()) out["name"] = known;
  return out;
}

}  // namespace peisim
