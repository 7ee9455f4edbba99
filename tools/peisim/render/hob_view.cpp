/*
 * Renders a decoded HOB list as a short table, a table of fields, and JSON. The short table and
 * the JSON share the records hobRecord builds, while hobFieldsText reads the HOBs directly because
 * one HOB may need several rows. If the walk of the list stopped early, the HOBs decoded until
 * then are still shown and the error follows them.
 */
#include "tools/peisim/render/hob_view.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/record_view.h"
#include "tools/peisim/render/text_output.h"

namespace peisim {

namespace {

std::string title(const DecodedHobList &list) {
  return "HOB list at " + hexAddress(list.address) + " (" + std::to_string(list.hobs.size()) + " HOBs):\n";
}

// Empty when the walk had no error, so callers can append it without a test.
std::string walkError(const DecodedHobList &list) {
  return list.error.empty() ? "" : "  the walk stopped: " + list.error + "\n";
}

// A field's member in words: "end_of_hob_list" is "end of HOB list".
std::string fieldLabel(const std::string &name) {
  static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
      {"hob", "HOB"}, {"io", "I/O"}, {"fv", "FV"}};
  std::string out;
  // A missing underscore makes find return npos, which min turns into the end of the name. For
  // "io_base", of 7 characters, the words end at 2 and 7, giving "I/O base"; at then becomes 8 and
  // the loop ends.
  for (size_t at = 0; at <= name.size();) {
    size_t end = std::min(name.find('_', at), name.size());
    std::string_view word = std::string_view(name).substr(at, end - at);
    for (auto [from, to] : kWords) {
      if (word == from) word = to;
    }
    out += (out.empty() ? "" : " ") + std::string(word);
    at = end + 1;
  }
  return out;
}

Record hobRecord(const DecodedHob &hob) {
  Record record;
  record.add("address", hob.address, hexAddress(hob.address));
  // In JSON "type" is the number and "type_name" the words; the table shows the words under
  // "type".
  record.add("type", hob.type, hobTypeName(hob.type));
  record.json("type_name", hobTypeName(hob.type));
  record.add("length", hob.length, sizeText(hob.length));
  if (hob.guid) record.json("guid", guidJson(*hob.guid, hob.name));
  if (!hob.name.empty()) record.json("name", hob.name);
  // Left out only if both are zero, so a range that starts at address 0 is kept.
  if (hob.size != 0 || hob.start != 0) record.json("start", hob.start).json("size", hob.size);
  if (hob.type == EFI_HOB_TYPE_MEMORY_ALLOCATION || hob.type == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
    record.json("memory_type", hob.memory_type);
  }
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  // JSON takes the field's value under its unchanged name; the field table uses the text lines and
  // fieldLabel instead.
  for (const Field &field : hob.fields) fields[field.name] = field.value;
  record.json("fields", fields);
  record.text("describes", hob.summary);
  return record;
}

std::vector<Record> hobRecords(const DecodedHobList &list) {
  std::vector<Record> records;
  for (const DecodedHob &hob : list.hobs) records.push_back(hobRecord(hob));
  return records;
}

}  // namespace

std::string hobTableText(const DecodedHobList &list) {
  return title(list) +
         recordsText({{"address", "Address"},
                      {"type", "Type"},
                      {"length", "Length", TextTable::Align::kRight},
                      {"describes", "Describes"}},
                     hobRecords(list)) +
         walkError(list);
}

std::string hobFieldsText(const DecodedHobList &list) {
  TextTable table({{"Address"}, {"Type"}, {"Length", TextTable::Align::kRight}, {"Field"}, {"Value"}});
  for (const DecodedHob &hob : list.hobs) {
    std::vector<std::string> first = {hexAddress(hob.address), hobTypeName(hob.type), sizeText(hob.length)};
    if (hob.fields.empty()) {
      // A HOB without fields still gets a row, with its summary in the Value column.
      first.insert(first.end(), {"", hob.summary});
      table.addRow(first);
      continue;
    }
    for (const Field &field : hob.fields) {
      // A list's entries take a row each; an empty list one row.
      const std::vector<std::string> lines = field.text.empty() ? std::vector<std::string>{"none"} : field.text;
      for (size_t line = 0; line < lines.size(); line++) {
        // Only the first line of the first field carries address, type and length; other rows
        // start with three empty cells. The test compares addresses, so field must stay a
        // reference into hob.fields: a copy would never match.
        std::vector<std::string> row = &field == &hob.fields.front() && line == 0 ? first : std::vector<std::string>(3);
        row.push_back(line == 0 ? fieldLabel(field.name) : "");
        row.push_back(lines[line]);
        table.addRow(row);
      }
    }
  }
  return title(list) + table.render(2) + walkError(list);
}

nlohmann::ordered_json hobsJson(const DecodedHobList &list) { return recordsJson(hobRecords(list)); }

nlohmann::ordered_json hobListJson(const DecodedHobList &list) {
  nlohmann::ordered_json out{{"address", list.address}, {"hobs", hobsJson(list)}};
  // Present only when the walk stopped on an error, beside the HOBs it had reached.
  if (!list.error.empty()) out["error"] = list.error;
  return out;
}

}  // namespace peisim
