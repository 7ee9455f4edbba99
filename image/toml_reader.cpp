/*
 * Turns TOML nodes into checked C++ values. The accessors that take a node test its type and range
 * and end in fail() on a mismatch, which throws ImageError with the source name and position. The
 * overloads that take a table and a name look the key up, return the default when it is absent and
 * otherwise hand over to the node accessors. value() combines these to produce raw bytes. The
 * source name is the only state, and reading never changes it.
 */
#include "image/toml_reader.h"

#include "image/guid.h"

namespace image {

toml::table TomlReader::parse(const std::string &text) const {
  try {
    return toml::parse(text, source_);
  } catch (const toml::parse_error &error) {
    // Rethrown as ImageError, so callers meet one exception type for syntax and content faults.
    // fail() does not return, so no result is needed here.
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
