// The pieces every command's text output is made of, so that all of them
// read alike: tables with aligned columns, addresses as 8-digit hex, sizes
// in hex and decimal, and GUIDs with the firmware's name for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "efi_types.h"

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

// "0xFFF00000": addresses and other 32-bit values, at least 8 digits.
std::string hexAddress(uint64_t value);
// "0x1F": a value in as few digits as it needs.
std::string hexValue(uint64_t value);
// "0x1000 (4096)": sizes and counts of bytes.
std::string sizeText(uint64_t size);
// "0x50000000-0x50000FFF, 0x1000 (4096) bytes": a range by its first and
// last byte; "0x50000000, 0x0 (0) bytes" when it is empty.
std::string rangeText(uint64_t start, uint64_t size);
// "EFI_PEI_LOAD_FILE_PPI (B9E0ABFE-...)", or the GUID alone when the
// firmware has no name for it; `name` names it instead when given.
std::string guidLabel(const EFI_GUID &guid, const std::string &name = "");
// "POST codes: 0x10 0x2B\n", "POST codes: none\n".
std::string postCodesText(const std::vector<uint8_t> &codes);
// "Serial text, 0x42 (66) bytes:" and the text, ending in a line end.
std::string serialTextBlock(const std::string &text);
// "EFI_NOT_FOUND", or the number in hex when it has no name.
std::string statusText(uint32_t status);
// The name alone, when the status has one.
std::optional<std::string> statusName(uint32_t status);

}  // namespace peisim
