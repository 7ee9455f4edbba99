// The one record model of peisim's tabular views (PPIs, HOBs, the dispatch
// log, the memory map, data-store items, CMOS tokens, the fv listing): a
// record is a row of named fields, each with the value JSON gives it and the
// text a table shows. A view builds its records once from what it read;
// render/record_view.h lays them out as a table and as JSON, so the two
// forms show the same things under the same names.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "efi_types.h"

namespace peisim {

struct Field {
  std::string name;              // the JSON member, and what a table's column picks
  nlohmann::ordered_json value;  // numbers, names beside values, GUIDs as objects
  // As the text shows it: one line, or one line for each entry of a list;
  // none for what only JSON holds.
  std::vector<std::string> text;
  bool in_json = true;  // false for what only the text shows
};

struct Record {
  std::vector<Field> fields;

  // A member of the JSON and a cell of the table.
  Record &add(std::string name, nlohmann::ordered_json value, std::string text) {
    fields.push_back({std::move(name), std::move(value), {std::move(text)}});
    return *this;
  }
  Record &add(Field field) {
    fields.push_back(std::move(field));
    return *this;
  }
  // A member only the JSON holds.
  Record &json(std::string name, nlohmann::ordered_json value) {
    fields.push_back({std::move(name), std::move(value), {}});
    return *this;
  }
  // A cell only the table shows.
  Record &text(std::string name, std::string text) {
    fields.push_back({std::move(name), nullptr, {std::move(text)}, false});
    return *this;
  }
  // "guid" with the GUID's label as its cell, and "name" beside it in JSON
  // when the firmware (or `name`) names it: a record that is about a GUID.
  Record &guid(const EFI_GUID &guid, const std::string &name = "");
  const Field *find(const std::string &name) const {
    for (const Field &field : fields) {
      if (field.name == name) return &field;
    }
    return nullptr;
  }
};

}  // namespace peisim
