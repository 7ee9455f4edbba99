// The pieces every command's text output is made of, so that all of them
// read alike: tables with aligned columns, the POST codes and serial text
// blocks, and the values as model/field_values.h writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "efi_types.h"
#include "tools/peisim/model/field_values.h"

namespace peisim {

// A table printed as aligned columns under a header line; with every
// header empty, without one (a list of named values).
class TextTable {
 public:
  enum class Align { kLeft, kRight };
  struct Column {
    std::string header;
    Align align = Align::kLeft;
  };

  explicit TextTable(std::vector<Column> columns) : columns_(std::move(columns)) {}

  // Missing cells are empty, extra cells an error (std::invalid_argument).
  void addRow(std::vector<std::string> cells);
  bool empty() const { return rows_.empty(); }
  size_t rows() const { return rows_.size(); }

  // Each line starts with `indent` spaces; columns are two spaces apart and
  // trailing blanks are cut.
  std::string render(int indent = 2) const;

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<std::string>> rows_;
};

// "POST codes: 0x10 0x2B\n", "POST codes: none\n".
std::string postCodesText(const std::vector<uint8_t> &codes);
// "Serial text, 0x42 (66) bytes:" and the text, ending in a line end.
std::string serialTextBlock(const std::string &text);

}  // namespace peisim
