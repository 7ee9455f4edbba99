#include "tools/peisim/render/text_output.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "image/hex_text.h"
#include "tools/peisim/model/guid_names.h"

namespace peisim {

void TextTable::addRow(std::vector<std::string> cells) {
  if (cells.size() > columns_.size()) {
    throw std::invalid_argument("a table row of " + std::to_string(cells.size()) + " cells for " +
                                std::to_string(columns_.size()) + " columns");
  }
  cells.resize(columns_.size());
  rows_.push_back(std::move(cells));
}

std::string TextTable::render(int indent) const {
  std::vector<size_t> widths(columns_.size());
  for (size_t column = 0; column < columns_.size(); column++) {
    widths[column] = columns_[column].header.size();
    for (const auto &row : rows_) widths[column] = std::max(widths[column], row[column].size());
  }
  auto line = [&](const std::vector<std::string> &cells) {
    std::string text(indent, ' ');
    for (size_t column = 0; column < cells.size(); column++) {
      std::string padding(widths[column] - cells[column].size(), ' ');
      if (column > 0) text += "  ";
      text += columns_[column].align == Align::kRight ? padding + cells[column] : cells[column] + padding;
    }
    text.erase(text.find_last_not_of(' ') + 1);
    return text + "\n";
  };
  std::vector<std::string> headers;
  bool headed = false;
  for (const Column &column : columns_) {
    headers.push_back(column.header);
    headed = headed || !column.header.empty();
  }
  std::string out = headed ? line(headers) : "";
  for (const auto &row : rows_) out += line(row);
  return out;
}

std::string hexAddress(uint64_t value) { return image::hexText(value, 8); }

std::string hexValue(uint64_t value) { return image::hexText(value); }

std::string sizeText(uint64_t size) { return image::hexText(size) + " (" + std::to_string(size) + ")"; }

std::string rangeText(uint64_t start, uint64_t size) {
  std::string first = hexAddress(start);
  return (size == 0 ? first : first + "-" + hexAddress(start + size - 1)) + ", " + sizeText(size) + " bytes";
}

std::string postCodesText(const std::vector<uint8_t> &codes) {
  std::string out = "POST codes:";
  for (uint8_t code : codes) out += " " + image::hexText(code, 2);
  return out + (codes.empty() ? " none\n" : "\n");
}

std::string serialTextBlock(const std::string &text) {
  std::string out = "Serial text, " + sizeText(text.size()) + " bytes:\n" + text;
  return text.empty() || text.back() == '\n' ? out : out + "\n";
}

std::string guidLabel(const EFI_GUID &guid, const std::string &name) {
  std::string known = name.empty() ? guidName(guid).value_or("") : name;
  return known.empty() ? formatGuid(guid) : known + " (" + formatGuid(guid) + ")";
}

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

}  // namespace peisim
