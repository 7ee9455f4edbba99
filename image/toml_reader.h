// Typed reading of a TOML document for the image descriptions the build and
// peisim take: every fault names the source, the line and column and the
// field, and unknown fields are refused, so a misspelt one is not ignored.
#pragma once

#include <toml++/toml.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "efi_types.h"
#include "image/bytes.h"

namespace image {

class TomlReader {
 public:
  explicit TomlReader(std::string source) : source_(std::move(source)) {}

  const std::string &source() const { return source_; }

  // Parses the text; a syntax error fails like any other fault.
  toml::table parse(const std::string &text) const;

  [[noreturn]] void fail(const toml::source_region &where, const std::string &message) const;

  void onlyFields(const toml::table &table, const std::vector<std::string_view> &known) const;

  const toml::node &field(const toml::table &table, std::string_view name) const;
  uint64_t number(const toml::node &node, uint64_t max) const;
  bool flag(const toml::node &node) const;
  std::string text(const toml::node &node) const;
  EFI_GUID guid(const toml::node &node) const;
  const toml::array &array(const toml::node &node) const;
  const toml::table &table(const toml::node &node) const;
  // A table's array of tables, e.g. [[variable]]; absent counts as empty.
  std::vector<const toml::table *> tables(const toml::table &root, std::string_view name) const;

  // Optional fields with a default.
  uint64_t number(const toml::table &table, std::string_view name, uint64_t max, uint64_t absent) const;
  bool flag(const toml::table &table, std::string_view name, bool absent) const;

  // Bytes given as exactly one of: value (an integer of `size` bytes, 1 by
  // default, little-endian), bytes (a list), text (`size` bytes padded with
  // NULs) or, when `counting` is allowed, first and step (`size` bytes
  // counting from first by step, wrapping at 256).
  Bytes value(const toml::table &row, bool counting = false) const;

  // One of the names, as its index in the list.
  size_t choice(const toml::node &node, std::initializer_list<std::string_view> names) const;

 private:
  std::string source_;
};

}  // namespace image
