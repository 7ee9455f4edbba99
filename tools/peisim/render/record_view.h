// The renderers of the record model (model/record.h): a table whose
// columns pick fields by name, the same table in HTML for the report page,
// and JSON with one member a field.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/peisim/model/record.h"
#include "tools/peisim/render/text_output.h"

namespace peisim {

struct RecordColumn {
  std::string field;
  std::string header;
  TextTable::Align align = TextTable::Align::kLeft;
};

// A table of records, one row each, or a row for each line of a field that
// has several; a field the record lacks is an empty cell.
class RecordTable {
 public:
  explicit RecordTable(std::vector<RecordColumn> columns);
  void add(const Record &record);
  bool empty() const { return table_.empty(); }
  size_t rows() const { return table_.rows(); }
  std::string render(int indent = 2) const { return table_.render(indent); }

 private:
  std::vector<RecordColumn> columns_;
  TextTable table_;
};

std::string recordsText(const std::vector<RecordColumn> &columns, const std::vector<Record> &records, int indent = 2);

// The table as an HTML <table> with the id, a row a record and its lines
// in one cell; the cells escaped.
std::string recordsHtml(const std::vector<RecordColumn> &columns, const std::vector<Record> &records,
                        const std::string &id);
// Text made safe to place in HTML, between tags or in an attribute's quotes.
std::string htmlEscape(const std::string &text);

// {"name": value, ...} in the record's order.
nlohmann::ordered_json recordJson(const Record &record);
// An array of them.
nlohmann::ordered_json recordsJson(const std::vector<Record> &records);

}  // namespace peisim
