#include "image/defaults/defaults_description.h"

#include <toml++/toml.h>

#include <initializer_list>

#include "image/guid.h"
#include "image/nvram/nvar_log.h"

namespace image {

namespace {

class Reader {
 public:
  explicit Reader(std::string source) : source_(std::move(source)) {}

  [[noreturn]] void fail(const toml::source_region &where, const std::string &message) const {
    throw ImageError(source_ + ":" + std::to_string(where.begin.line) + ":" + std::to_string(where.begin.column) +
                     ": " + message);
  }

  // Rejects fields the format does not know, so a misspelt one is not ignored.
  void onlyFields(const toml::table &table, std::initializer_list<std::string_view> known) const {
    for (const auto &[key, node] : table) {
      bool found = false;
      for (std::string_view name : known) found = found || key.str() == name;
      if (!found) fail(key.source(), "unknown field \"" + std::string(key.str()) + "\"");
    }
  }

  const toml::node &field(const toml::table &table, std::string_view name) const {
    const toml::node *node = table.get(name);
    if (node == nullptr) fail(table.source(), "missing field \"" + std::string(name) + "\"");
    return *node;
  }

  uint64_t number(const toml::node &node, uint64_t max) const {
    std::optional<int64_t> value = node.value<int64_t>();
    if (!node.is_integer() || !value || *value < 0 || static_cast<uint64_t>(*value) > max) {
      fail(node.source(), "expected an integer from 0 to " + std::to_string(max));
    }
    return static_cast<uint64_t>(*value);
  }

  std::string text(const toml::node &node) const {
    if (!node.is_string()) fail(node.source(), "expected a string");
    return std::string(*node.value<std::string_view>());
  }

  EFI_GUID guid(const toml::node &node) const {
    std::optional<EFI_GUID> guid = tryParseGuid(text(node));
    if (!guid) fail(node.source(), "expected a GUID such as 417ACEE0-6FA9-4A82-99D7-F9B1DD271E48");
    return *guid;
  }

  const toml::array &array(const toml::node &node) const {
    if (!node.is_array()) fail(node.source(), "expected an array");
    return *node.as_array();
  }

  const toml::table &table(const toml::node &node) const {
    if (!node.is_table()) fail(node.source(), "expected a table");
    return *node.as_table();
  }

  // A table's array of tables, e.g. [[variable]]; absent counts as empty.
  std::vector<const toml::table *> tables(const toml::table &root, std::string_view name) const {
    std::vector<const toml::table *> out;
    if (const toml::node *node = root.get(name)) {
      for (const toml::node &element : array(*node)) out.push_back(&table(element));
    }
    return out;
  }

  DefaultsQuestion question(const toml::table &row) const {
    onlyFields(row, {"id", "offset", "width", "value"});
    DefaultsQuestion question;
    question.id = static_cast<uint16_t>(number(field(row, "id"), 0xFFFF));
    question.offset = static_cast<uint16_t>(number(field(row, "offset"), 0xFFFF));
    if (const toml::node *width = row.get("width")) question.width = static_cast<uint16_t>(number(*width, 8));
    if (const toml::node *value = row.get("value")) question.value = number(*value, INT64_MAX);
    return question;
  }

  DefaultsVariable variable(const toml::table &row) const {
    onlyFields(row, {"name", "guid", "size", "image", "questions"});
    DefaultsVariable variable;
    variable.name = ucs2(text(field(row, "name")));
    variable.guid = guid(field(row, "guid"));
    variable.size = static_cast<uint16_t>(number(field(row, "size"), 0xFFFF));
    if (const toml::node *image = row.get("image")) {
      if (!image->is_boolean()) fail(image->source(), "expected true or false");
      variable.image = *image->value<bool>();
    }
    if (const toml::node *questions = row.get("questions")) {
      for (const toml::node &element : array(*questions)) variable.questions.push_back(question(table(element)));
    }
    return variable;
  }

  // A value is an integer of `size` bytes (1 by default), a byte list, or a
  // text of `size` bytes padded with NULs.
  Bytes value(const toml::table &row) const {
    const toml::node *size_node = row.get("size");
    size_t size = size_node ? number(*size_node, 0xFFFF) : 1;
    const toml::node *value = row.get("value");
    const toml::node *bytes = row.get("bytes");
    const toml::node *words = row.get("text");
    if ((value != nullptr) + (bytes != nullptr) + (words != nullptr) != 1) {
      fail(row.source(), "give the default as exactly one of value, bytes or text");
    }
    Bytes out;
    if (value != nullptr) {
      uint64_t number_value = number(*value, size >= 8 ? INT64_MAX : (uint64_t{1} << (8 * size)) - 1);
      for (size_t i = 0; i < size; i++) out.push_back(i < 8 ? static_cast<uint8_t>(number_value >> (8 * i)) : 0);
    } else if (bytes != nullptr) {
      if (size_node != nullptr) fail(size_node->source(), "a byte list has the size of its bytes");
      for (const toml::node &element : array(*bytes)) out.push_back(static_cast<uint8_t>(number(element, 0xFF)));
    } else {
      std::string characters = text(*words);
      if (size_node == nullptr) fail(row.source(), "a text default needs its size");
      if (characters.size() > size)
        fail(words->source(), "the text is longer than its " + std::to_string(size) + " bytes");
      out.assign(characters.begin(), characters.end());
      out.resize(size, 0);
    }
    return out;
  }

  DefaultsNamespace space(const toml::table &row) const {
    onlyFields(row, {"guid", "keys"});
    DefaultsNamespace space;
    space.guid = guid(field(row, "guid"));
    for (const toml::node &element : array(field(row, "keys"))) {
      const toml::table &key = table(element);
      onlyFields(key, {"key", "value", "bytes", "text", "size"});
      space.keys.push_back({static_cast<uint32_t>(number(field(key, "key"), 0xFFFFFFFF)), value(key)});
    }
    return space;
  }

  DefaultsCounts counts(const toml::table &row) const {
    onlyFields(row, {"variables", "questions", "namespaces", "keys", "images", "guids", "name_chars", "value_pool",
                     "key_values"});
    DefaultsCounts counts;
    auto read = [&](std::string_view name, std::optional<uint16_t> &out) {
      if (const toml::node *node = row.get(name)) out = static_cast<uint16_t>(number(*node, 0xFFFF));
    };
    read("variables", counts.variables);
    read("questions", counts.questions);
    read("namespaces", counts.namespaces);
    read("keys", counts.keys);
    read("images", counts.images);
    read("guids", counts.guids);
    read("name_chars", counts.name_chars);
    read("value_pool", counts.value_pool);
    read("key_values", counts.key_values);
    return counts;
  }

  DefaultsDescription description(const toml::table &root) const {
    onlyFields(root, {"guids", "names", "expect", "variable", "namespace"});
    DefaultsDescription description;
    for (const toml::node &element : array(field(root, "guids"))) description.guids.push_back(guid(element));
    for (const toml::node &element : array(field(root, "names"))) description.names.push_back(ucs2(text(element)));
    if (const toml::node *expect = root.get("expect")) description.expect = counts(table(*expect));
    for (const toml::table *row : tables(root, "variable")) description.variables.push_back(variable(*row));
    for (const toml::table *row : tables(root, "namespace")) description.namespaces.push_back(space(*row));
    return description;
  }

 private:
  std::string source_;
};

}  // namespace

DefaultsDescription parseDefaultsDescription(const std::string &text, const std::string &source) {
  Reader reader(source);
  try {
    toml::table root = toml::parse(text, source);
    return reader.description(root);
  } catch (const toml::parse_error &error) {
    reader.fail(error.source(), std::string(error.description()));
  }
}

}  // namespace image
