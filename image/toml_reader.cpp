#include "image/toml_reader.h"

#include <cstdio>

#include "image/guid.h"

namespace image {

namespace {

// toml++ 3.3 (Debian 12's) cannot tell of these code points whether they are
// whitespace: its table for them ends in an unreachable branch, undefined
// behaviour that the sanitizers stop at and a release build may turn into
// anything. Outside strings and comments none of them is valid TOML.
bool unclassifiable(char32_t c) {
  return (c >= 0xA1 && c <= 0x499) || (c >= 0x2C5E && c <= 0x3057 && c != 0x3000) || (c >= 0xFB26 && c <= 0xFEFE);
}

// What the parser takes for whitespace where it trims it.
bool parserWhitespace(char32_t c) {
  return c == ' ' || c == '\t' || (c >= '\n' && c <= '\r') || c == 0xA0 || c == 0x1680 || c == 0x180E ||
         (c >= 0x2000 && c <= 0x200B) || c == 0x202F || c == 0x205F || c == 0x2060 || c == 0x3000 || c == 0xFEFF;
}

struct CodePoint {
  char32_t value;
  size_t length;
};

// Lenient on purpose: the parser stops at bytes it cannot decode, so what
// this makes of them does not matter.
CodePoint decodeUtf8(const std::string &text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length <= 1 || at + length > text.size()) return {lead, 1};
  char32_t value = lead & (0x7F >> length);
  for (size_t i = 1; i < length; i++) {
    if ((byte(at + i) & 0xC0) != 0x80) return {lead, 1};
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  return {value, length};
}

// Finds the first code point the parser would have to classify and cannot:
// one outside strings and comments, one right after a backslash in a
// multi-line basic string, or the first one a line-ending backslash's
// trimming reaches. The rest of a string or a comment it never classifies.
// A quote opens a string only where one may start. A token that starts
// with a digit or a sign (a number or a date) the parser scans as a whole
// up to whitespace, a bracket, a comma or a comment, quotes included.
// Returns the line and column (from 1) and the code point, or line 0.
struct Unclassifiable {
  uint32_t line = 0, column = 0;
  char32_t value = 0;
  bool in_string = false;
};

Unclassifiable findUnclassifiable(const std::string &text) {
  enum class In { kToml, kValueToken, kComment, kBasic, kLiteral, kMultiBasic, kMultiLiteral, kTrimming };
  In in = In::kToml;
  bool escaped = false;
  uint32_t line = 1, column = 1;
  char32_t last = '\n';      // the last character outside strings but spaces and tabs
  char32_t previous = '\n';  // the character before this one
  const auto opens = [&](size_t at, char quote) {
    return at + 2 < text.size() && text[at + 1] == quote && text[at + 2] == quote;
  };
  // A closing triple quote takes up to two more quotes as content.
  const auto closeMulti = [&](size_t at, char quote) {
    size_t end = at + 3;
    while (end < text.size() && end < at + 5 && text[end] == quote) end++;
    return end;
  };
  for (size_t at = 0; at < text.size();) {
    const CodePoint cp = decodeUtf8(text, at);
    const char32_t c = cp.value;
    size_t next = at + cp.length;
    if (in == In::kValueToken &&
        (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ']' || c == '}' || c == ',' || c == '#')) {
      in = In::kToml;
    }
    const bool checked =
        in == In::kToml || in == In::kValueToken || in == In::kTrimming || (in == In::kMultiBasic && escaped);
    if (checked && unclassifiable(c)) return {line, column, c, in == In::kMultiBasic || in == In::kTrimming};
    switch (in) {
      case In::kToml: {
        const bool string_may_start =
            last == '=' || last == '[' || last == '{' || last == ',' || last == '.' || last == '\n';
        const bool token_starts = previous == ' ' || previous == '\t' || previous == '\n' || previous == '=' ||
                                  previous == '[' || previous == '{' || previous == ',';
        if (c == '#') in = In::kComment;
        if ((c >= '0' && c <= '9') || c == '+' || c == '-') {
          if (token_starts) in = In::kValueToken;
        }
        if ((c == '"' || c == '\'') && string_may_start) {
          const bool multi = opens(at, static_cast<char>(c));
          in = c == '"' ? (multi ? In::kMultiBasic : In::kBasic) : (multi ? In::kMultiLiteral : In::kLiteral);
          if (multi) next = at + 3;
        }
        if (c != ' ' && c != '\t') last = c;
        break;
      }
      case In::kValueToken: last = c; break;
      case In::kComment:
        if (c == '\n') {
          in = In::kToml;
          last = c;
        }
        break;
      case In::kBasic:
        if (escaped)
          escaped = false;
        else if (c == '\\')
          escaped = true;
        else if (c == '"' || c == '\n')
          in = In::kToml;
        break;
      case In::kLiteral:
        if (c == '\'' || c == '\n') in = In::kToml;
        break;
      case In::kTrimming:
        if (parserWhitespace(c)) break;
        in = In::kMultiBasic;
        [[fallthrough]];
      case In::kMultiBasic:
        if (escaped) {
          escaped = false;
          if (parserWhitespace(c)) in = In::kTrimming;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"' && opens(at, '"')) {
          next = closeMulti(at, '"');
          in = In::kToml;
        }
        break;
      case In::kMultiLiteral:
        if (c == '\'' && opens(at, '\'')) {
          next = closeMulti(at, '\'');
          in = In::kToml;
        }
        break;
    }
    previous = c;
    for (; at < next; at += decodeUtf8(text, at).length) {
      if (text[at] == '\n') {
        line++;
        column = 1;
      } else {
        column++;
      }
    }
  }
  return {};
}

}  // namespace

toml::table TomlReader::parse(const std::string &text) const {
  const Unclassifiable found = findUnclassifiable(text);
  if (found.line != 0) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(found.value));
    const std::string where = source_ + ":" + std::to_string(found.line) + ":" + std::to_string(found.column) + ": ";
    if (!found.in_string) throw ImageError(where + "character U+" + hex + " is not valid TOML here");
    // Valid TOML that the parser cannot read: the escape says the same.
    throw ImageError(where + "character U+" + hex +
                     " cannot follow a backslash or start the text after a line-ending backslash here; write it as "
                     "\\u" +
                     hex);
  }
  try {
    return toml::parse(text, source_);
  } catch (const toml::parse_error &error) {
    fail(error.source(), std::string(error.description()));
  }
}

void TomlReader::fail(const toml::source_region &where, const std::string &message) const {
  throw ImageError(source_ + ":" + std::to_string(where.begin.line) + ":" + std::to_string(where.begin.column) + ": " +
                   message);
}

void TomlReader::onlyFields(const toml::table &table, const std::vector<std::string_view> &known) const {
  // Checks this table's own keys only; a nested table needs its own call.
  for (const auto &[key, node] : table) {
    bool found = false;
    for (std::string_view name : known) found = found || key.str() == name;
    if (!found) fail(key.source(), "unknown field \"" + std::string(key.str()) + "\"");
  }
}

const toml::node &TomlReader::field(const toml::table &table, std::string_view name) const {
  const toml::node *node = table.get(name);
  // A missing key has no position, so the fault points at the table that lacks it.
  if (node == nullptr) fail(table.source(), "missing field \"" + std::string(name) + "\"");
  return *node;
}

uint64_t TomlReader::number(const toml::node &node, uint64_t max) const {
  std::optional<int64_t> value = node.value<int64_t>();
  // value<int64_t>() can also convert a float such as 1.0, hence the is_integer() test. The sign
  // is tested before the cast, which would turn -1 into a huge number.
  if (!node.is_integer() || !value || *value < 0 || static_cast<uint64_t>(*value) > max) {
    fail(node.source(), "expected an integer from 0 to " + std::to_string(max));
  }
  return static_cast<uint64_t>(*value);
}

bool TomlReader::flag(const toml::node &node) const {
  if (!node.is_boolean()) fail(node.source(), "expected true or false");
  return *node.value<bool>();
}

std::string TomlReader::text(const toml::node &node) const {
  if (!node.is_string()) fail(node.source(), "expected a string");
  return std::string(*node.value<std::string_view>());
}

EFI_GUID TomlReader::guid(const toml::node &node) const {
  std::optional<EFI_GUID> guid = tryParseGuid(text(node));
  if (!guid) fail(node.source(), "expected a GUID such as 417ACEE0-6FA9-4A82-99D7-F9B1DD271E48");
  return *guid;
}

const toml::array &TomlReader::array(const toml::node &node) const {
  if (!node.is_array()) fail(node.source(), "expected an array");
  return *node.as_array();
}

const toml::table &TomlReader::table(const toml::node &node) const {
  if (!node.is_table()) fail(node.source(), "expected a table");
  return *node.as_table();
}

std::vector<const toml::table *> TomlReader::tables(const toml::table &root, std::string_view name) const {
  // The pointers lead into root, which must outlive the result.
  std::vector<const toml::table *> out;
  if (const toml::node *node = root.get(name)) {
    for (const toml::node &element : array(*node)) out.push_back(&table(element));
  }
  return out;
}

uint64_t TomlReader::number(const toml::table &table, std::string_view name, uint64_t max, uint64_t absent) const {
  const toml::node *node = table.get(name);
  // Only absence selects the default, which is not checked against max; a present value of the
  // wrong kind still fails.
  return node ? number(*node, max) : absent;
}

bool TomlReader::flag(const toml::table &table, std::string_view name, bool absent) const {
  const toml::node *node = table.get(name);
  return node ? flag(*node) : absent;
}

Bytes TomlReader::value(const toml::table &row, bool counting) const {
  const toml::node *size_node = row.get("size");
  size_t size = size_node ? number(*size_node, 0xFFFF) : 1;
  const toml::node *value = row.get("value");
  const toml::node *bytes = row.get("bytes");
  const toml::node *words = row.get("text");
  const toml::node *first = counting ? row.get("first") : nullptr;
  // Each comparison adds 0 or 1, so the sum counts the forms present: none fails just as two do.
  if ((value != nullptr) + (bytes != nullptr) + (words != nullptr) + (first != nullptr) != 1) {
    fail(row.source(), counting ? "give the data as exactly one of value, bytes, text or first and step"
                                : "give the default as exactly one of value, bytes or text");
  }
  Bytes out;
  if (value != nullptr) {
    // The limit follows the size: 1 byte allows 255, 2 bytes 65535. From 8 bytes on it is the
    // largest TOML integer, since shifting by 64 would be undefined.
    uint64_t number_value = number(*value, size >= 8 ? INT64_MAX : (uint64_t{1} << (8 * size)) - 1);
    // 0x1234 in 4 bytes becomes 34 12 00 00. Bytes past the eighth are zero without a shift.
    for (size_t i = 0; i < size; i++) out.push_back(i < 8 ? static_cast<uint8_t>(number_value >> (8 * i)) : 0);
  } else if (bytes != nullptr) {
    if (size_node != nullptr) fail(size_node->source(), "a byte list has the size of its bytes");
    for (const toml::node &element : array(*bytes)) out.push_back(static_cast<uint8_t>(number(element, 0xFF)));
  } else if (words != nullptr) {
    std::string characters = text(*words);
    if (size_node == nullptr) fail(row.source(), "a text needs its size");
    // Length is counted in bytes, not characters. A text that fills its size exactly gets no
    // terminating NUL.
    if (characters.size() > size)
      fail(words->source(), "the text is longer than its " + std::to_string(size) + " bytes");
    out.assign(characters.begin(), characters.end());
    out.resize(size, 0);
  } else {
    if (size_node == nullptr) fail(row.source(), "counting bytes need their size");
    uint64_t start = number(*first, 0xFF);
    uint64_t step = number(row, "step", 0xFF, 1);
    // The cast wraps the count: first 250, step 3 and size 4 give 250, 253, 0, 3.
    for (size_t i = 0; i < size; i++) out.push_back(static_cast<uint8_t>(start + i * step));
  }
  return out;
}

size_t TomlReader::choice(const toml::node &node, std::initializer_list<std::string_view> names) const {
  std::string given = text(node);
  std::string listed;
  size_t index = 0;
  for (std::string_view name : names) {
    if (given == name) return index;
    // The list for the message grows as names fail to match, so it is complete when the loop ends.
    // index numbers the names and also leaves out the comma before the first.
    listed += (index++ ? ", " : "") + std::string(name);
  }
  fail(node.source(), "\"" + given + "\" is none of " + listed);
}

}  // namespace image
