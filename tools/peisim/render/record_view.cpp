/*
 * Lays records out as a text table, an HTML table or JSON. Both tables look up each column's field
 * by name in every record and leave the cell empty when the record lacks it. A field's text is a
 * list of lines: the text table spreads them over rows, the HTML table keeps them in one cell. The
 * JSON ignores columns and takes the field's value instead of its text.
 */
#include "tools/peisim/render/record_view.h"

#include <algorithm>

namespace peisim {

namespace {

std::vector<TextTable::Column> tableColumns(const std::vector<RecordColumn> &columns) {
  std::vector<TextTable::Column> out;
  for (const RecordColumn &column : columns) out.push_back({column.header, column.align});
  return out;
}

}  // namespace

// The table is built from the member columns_, as the parameter has been moved from by then. This
// works because columns_ is declared before table_: members are initialised in the order of their
// declaration.
RecordTable::RecordTable(std::vector<RecordColumn> columns)
    : columns_(std::move(columns)), table_(tableColumns(columns_)) {}

void RecordTable::add(const Record &record) {
  std::vector<const Field *> cells;
  // A record takes at least one row, even when it has none of the fields. If its longest field has
  // three lines it takes three rows, and the shorter fields leave blank cells below their text.
  size_t lines = 1;
  for (const RecordColumn &column : columns_) {
    const Field *field = record.find(column.field);
    cells.push_back(field);
    if (field != nullptr) lines = std::max(lines, field->text.size());
  }
  for (size_t line = 0; line < lines; line++) {
    std::vector<std::string> row;
    for (const Field *field : cells) {
      row.push_back(field != nullptr && line < field->text.size() ? field->text[line] : "");
    }
    table_.addRow(std::move(row));
  }
}

std::string recordsText(const std::vector<RecordColumn> &columns, const std::vector<Record> &records, int indent) {
  RecordTable table(columns);
  for (const Record &record : records) table.add(record);
  return table.render(indent);
}

// Replaces each input character once, so the ampersands it adds are not escaped again. Single
// quotes pass unchanged: an attribute that holds this text must stand in double quotes.
std::string htmlEscape(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string recordsHtml(const std::vector<RecordColumn> &columns, const std::vector<Record> &records,
                        const std::string &id) {
  std::string out = "<table id=\"" + htmlEscape(id) + "\"><tr>";
  for (const RecordColumn &column : columns) out += "<th>" + htmlEscape(column.header) + "</th>";
  out += "</tr>\n";
  for (const Record &record : records) {
    out += "<tr>";
    for (const RecordColumn &column : columns) {
      const Field *field = record.find(column.field);
      std::string cell;
      for (size_t line = 0; field != nullptr && line < field->text.size(); line++) {
        cell += (line == 0 ? "" : "<br>") + htmlEscape(field->text[line]);
      }
      out += column.align == TextTable::Align::kRight ? "<td class=\"number\">" : "<td>";
      out += cell + "</td>";
    }
    out += "</tr>\n";
  }
  return out + "</table>\n";
}

nlohmann::ordered_json recordJson(const Record &record) {
  // Made an object at once, so that a record without JSON fields gives an empty object and not
  // null.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const Field &field : record.fields) {
    if (field.in_json) out[field.name] = field.value;
  }
  return out;
}

nlohmann::ordered_json recordsJson(const std::vector<Record> &records) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Record &record : records) out.push_back(recordJson(record));
  return out;
}

}  // namespace peisim
