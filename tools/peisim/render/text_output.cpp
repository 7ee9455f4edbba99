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

std::string postCodesText(const std::vector<uint8_t> &codes) {
  std::string out = "POST codes:";
  for (uint8_t code : codes) out += " " + image::hexText(code, 2);
  return out + (codes.empty() ? " none\n" : "\n");
}

std::string serialTextBlock(const std::string &text) {
  std::string out = "Serial text, " + sizeText(text.size()) + " bytes:\n" + text;
  return text.empty() || text.back() == '\n' ? out : out + "\n";
}

}  // namespace peisim
