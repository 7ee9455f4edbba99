#include "tools/peisim/render/device_output_view.h"

#include <cstdio>

#include "tools/peisim/render/json_envelope.h"
#include "tools/peisim/render/text_output.h"

namespace peisim {

namespace {

std::string hex(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// Serial text shown on one line: control characters as escapes.
std::string escaped(const std::string &text) {
  std::string out;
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

const char *codeTypeName(uint32_t type) {
  switch (type & 0xFF) {
    case 1: return "progress";
    case 2: return "error";
    case 3: return "debug";
    default: return "code";
  }
}

}  // namespace

std::string describeStatusCode(const ReportedCode &code) {
  return std::string(codeTypeName(code.type)) + " code " + hex(code.value, 8) + " (type " + hex(code.type, 8) + ")";
}

std::string deviceOutputText(const std::vector<OutputItem> &items) {
  TextTable table({{"Output"}, {"Value"}, {"Caused by"}});
  for (const OutputItem &item : items) {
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
  return "Device output (" + std::to_string(items.size()) + " items, in order):\n" + table.render(2);
}

nlohmann::ordered_json deviceOutputJson(const std::vector<OutputItem> &items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const OutputItem &item : items) {
    nlohmann::ordered_json entry;
    switch (item.kind) {
      case OutputItem::Kind::kPostCode: entry = {{"kind", "post_code"}, {"value", item.value}}; break;
      case OutputItem::Kind::kSerial: entry = {{"kind", "serial"}, {"text", item.text}}; break;
      case OutputItem::Kind::kCheckpoint:
        entry = {{"kind", "checkpoint"}, {"value", item.value}, {"identifier", item.text}};
        break;
      case OutputItem::Kind::kIndicator:
        entry = {{"kind", "indicator"}, {"value", item.value}, {"command", item.detail}};
        break;
    }
    if (item.cause) {
      entry["status_code"] = {
          {"type", item.cause->type}, {"value", item.cause->value}, {"instance", item.cause->instance}};
    } else {
      entry["status_code"] = nullptr;
    }
    out.push_back(entry);
  }
  return out;
}

}  // namespace peisim
