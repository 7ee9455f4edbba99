/*
 * Renders the boot's device output and its reported status codes as text tables and as JSON.
 * Device output is written twice, once by a switch that fills table rows and once by a switch that
 * fills JSON objects, so a new kind of output needs a case in both. Status codes go through one
 * set of records instead, from which the table takes the named columns and the JSON its members.
 * Each output item may carry the code that caused it, labelled in the text by describeStatusCode
 * and spelled out in JSON by statusCodeJson.
 */
#include "tools/peisim/render/device_output_view.h"

#include <cstdio>

#include "tools/peisim/model/field_values.h"
#include "tools/peisim/model/status_codes.h"
#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/record_view.h"
#include "tools/peisim/render/text_output.h"

namespace peisim {

namespace {

// The digits are a minimum width, filled with zeros: 5 with two digits is "0x05", and a larger
// value is never cut to fit. The longest 64-bit value needs 2 + 16 characters and the terminator,
// 19 in all, which the buffer holds.
std::string hex(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// Serial text shown on one line: control characters as escapes.
std::string escaped(const std::string &text) {
  std::string out;
  // The loop variable is unsigned so that bytes from 0x80 up compare as large numbers and reach
  // the hex branch. With a signed char they would be negative and give a wrong number. There
  // substr(2) drops the "0x" that hex puts in front, so byte 0x1B becomes \x1B. The backslash is
  // doubled so that one in the text cannot be taken for the start of an escape.
  for (unsigned char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\\')
      out += "\\\\";
    else if (c < 0x20 || c >= 0x7F)
      out += "\\x" + hex(c, 2).substr(2);
    else
      out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace

std::string describeStatusCode(const ReportedCode &code) { return statusCodeLabel(code.type, code.value); }

std::string deviceOutputText(const std::vector<OutputItem> &items) {
  TextTable table({{"Output"}, {"Value"}, {"Caused by"}});
  for (const OutputItem &item : items) {
    // An item without a cause did not come from a status code. The JSON says the same with a null
    // "status_code".
    std::string cause = item.cause ? describeStatusCode(*item.cause) : "written directly";
    switch (item.kind) {
      case OutputItem::Kind::kPostCode: table.addRow({"POST code", hex(item.value, 2), cause}); break;
      case OutputItem::Kind::kSerial: table.addRow({"serial", "\"" + escaped(item.text) + "\"", cause}); break;
      case OutputItem::Kind::kCheckpoint: table.addRow({"checkpoint", "\"" + escaped(item.text) + "\"", cause}); break;
      case OutputItem::Kind::kIndicator:
        table.addRow({"indicator", std::to_string(item.value) + " (command " + hex(item.detail, 2) + ")", cause});
        break;
    }
  }
  return "Device output (" + countText(items.size(), "item", "items") + ", in order):\n" + table.render(2);
}

nlohmann::ordered_json deviceOutputJson(const std::vector<OutputItem> &items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const OutputItem &item : items) {
    nlohmann::ordered_json entry;
    switch (item.kind) {
      case OutputItem::Kind::kPostCode: entry = {{"kind", "post_code"}, {"value", item.value}}; break;
      case OutputItem::Kind::kSerial: entry = {{"kind", "serial"}, {"text", item.text}}; break;
      case OutputItem::Kind::kCheckpoint:
        // The JSON has the checkpoint's number as well as its identifier, where the table shows
        // only the identifier.
        entry = {{"kind", "checkpoint"}, {"value", item.value}, {"identifier", item.text}};
        break;
      case OutputItem::Kind::kIndicator:
        entry = {{"kind", "indicator"}, {"value", item.value}, {"command", item.detail}};
        break;
    }
    // Added after the switch because each case assigns the whole object and would wipe out
    // anything set before it.
    if (item.cause) {
      entry["status_code"] = statusCodeJson(item.cause->type, item.cause->value, item.cause->instance);
    } else {
      entry["status_code"] = nullptr;
    }
    out.push_back(entry);
  }
  return out;
}

// A code that is not known leaves out name, meaning and expected altogether. A known code without
// an expectation keeps "expected" as null, so the two cases can be told apart.
nlohmann::ordered_json statusCodeJson(uint32_t type, uint32_t value, uint32_t instance) {
  std::optional<KnownStatusCode> known = knownStatusCode(type, value);
  nlohmann::ordered_json out{{"type", type}, {"type_name", statusCodeTypeText(type)}, {"value", value}};
  if (known) {
    out["name"] = known->name;
    out["meaning"] = known->meaning;
    // The pointer is tested first because a JSON string must not be built from a null char
    // pointer.
    out["expected"] = known->expected != nullptr ? nlohmann::ordered_json(known->expected) : nullptr;
  }
  out["instance"] = instance;
  return out;
}

std::vector<Record> statusCodeRecords(const std::vector<ReportedStatusCode> &codes) {
  std::vector<Record> records;
  for (const ReportedStatusCode &code : codes) {
    Record &record = records.emplace_back();
    // The type's name is the cell's text and the number its JSON value, so the name is added once
    // more as a JSON member of its own.
    record.add("type", code.type, statusCodeTypeText(code.type)).json("type_name", statusCodeTypeText(code.type));
    record.add("value", code.value, hex(code.value, 8));
    // Builds the table's meaning, with the expectation in brackets when there is one. It goes in
    // as a text-only cell, while the JSON gets the meaning and the expectation as separate
    // members. For an unknown code it stays empty.
    std::string meaning = code.known ? code.known->meaning : "";
    if (code.known && code.known->expected != nullptr)
      meaning += " (expected " + std::string(code.known->expected) + ")";
    if (code.known) {
      record.add("name", code.known->name, code.known->name).json("meaning", code.known->meaning);
      record.json("expected", code.known->expected != nullptr ? nlohmann::ordered_json(code.known->expected) : nullptr);
    }
    record.text("meaning_text", meaning);
    record.json("instance", code.instance).json("event", code.event);
  }
  return records;
}

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. The first string of each column must match a cell name in statusCodeRecords.
const std::vector<RecordColumn> &statusCodeColumns() {
  static const std::vector<RecordColumn> columns = {
      {"type", "Type"}, {"value", "Value"}, {"name", "Name"}, {"meaning_text", "Meaning"}};
  return columns;
}

std::string statusCodesText(const std::vector<ReportedStatusCode> &codes) {
  return "Status codes reported (" + std::to_string(codes.size()) + "):\n" +
         recordsText(statusCodeColumns(), statusCodeRecords(codes));
}

nlohmann::ordered_json statusCodesJson(const std::vector<ReportedStatusCode> &codes) {
  return recordsJson(statusCodeRecords(codes));
}

}  // namespace peisim
