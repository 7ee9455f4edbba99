/*
 * Turns the TOML text of a defaults description into a DefaultsDescription.
 * parseDefaultsDescription parses the text and hands the root table to description, which calls
 * one method per kind of row and gathers the results in file order. Each method first names the
 * fields it accepts and then reads them. Rules that span rows, such as sorting and duplicates, are
 * left to resolveDefaults.
 */
#include "image/defaults/defaults_description.h"

#include "image/nvram/nvar_log.h"
#include "image/toml_reader.h"

namespace image {

namespace {

class Reader : public TomlReader {
 public:
  using TomlReader::TomlReader;

  // The casts to 16 bits rely on the limit given to number(). Whether the value fits the width and
  // the question fits the variable is checked later by checkQuestion.
  DefaultsQuestion question(const toml::table &row) const {
    onlyFields(row, {"id", "offset", "width", "value"});
    DefaultsQuestion question;
    question.id = static_cast<uint16_t>(number(field(row, "id"), 0xFFFF));
    question.offset = static_cast<uint16_t>(number(field(row, "offset"), 0xFFFF));
    if (const toml::node *width = row.get("width")) question.width = static_cast<uint16_t>(number(*width, 8));
    // TOML integers are signed 64-bit, so INT64_MAX is the largest default a description can give.
    if (const toml::node *value = row.get("value")) question.value = number(*value, INT64_MAX);
    return question;
  }

  DefaultsVariable variable(const toml::table &row) const {
    onlyFields(row, {"name", "guid", "size", "image", "questions"});
    DefaultsVariable variable;
    variable.name = ucs2(text(field(row, "name")));
    variable.guid = guid(field(row, "guid"));
    variable.size = static_cast<uint16_t>(number(field(row, "size"), 0xFFFF));
    variable.image = flag(row, "image", variable.image);
    // A variable without this field simply has no questions.
    if (const toml::node *questions = row.get("questions")) {
      for (const toml::node &element : array(*questions)) variable.questions.push_back(question(table(element)));
    }
    return variable;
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
    // A count that is not given stays empty, and checkCount then accepts whatever number the table
    // has.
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
    // List order matters here: a GUID's place becomes its index in the table, and the order of the
    // names fixes their offsets in the pool.
    for (const toml::node &element : array(field(root, "guids"))) description.guids.push_back(guid(element));
    for (const toml::node &element : array(field(root, "names"))) description.names.push_back(ucs2(text(element)));
    if (const toml::node *expect = root.get("expect")) description.expect = counts(table(*expect));
    for (const toml::table *row : tables(root, "variable")) description.variables.push_back(variable(*row));
    for (const toml::table *row : tables(root, "namespace")) description.namespaces.push_back(space(*row));
    return description;
  }
};

}  // namespace

DefaultsDescription parseDefaultsDescription(const std::string &text, const std::string &source) {
  Reader reader(source);
  return reader.description(reader.parse(text));
}

}  // namespace image
