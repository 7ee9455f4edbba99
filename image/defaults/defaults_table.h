// The built-in defaults table: its stored parts laid out as the firmware
// reads them, and the build's description of it (variables with their
// questions, namespaces with their keys and values) resolved into those
// parts with every count, reference and sort order checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "builtin_defaults.h"
#include "image/bytes.h"

namespace image {

// The arrays of a table as stored; the header's counts are their sizes.
struct DefaultsTableParts {
  std::vector<DEFAULTS_VARIABLE_ENTRY> variables;
  std::vector<DEFAULTS_QUESTION_ENTRY> questions;
  std::vector<DEFAULTS_NAMESPACE_ENTRY> namespaces;
  std::vector<DEFAULTS_KEY_ENTRY> keys;
  std::vector<DEFAULTS_IMAGE_ENTRY> images;
  std::vector<EFI_GUID> guids;
  std::vector<uint16_t> question_map;
  std::u16string names;  // the pool, each name followed by its NUL
  Bytes values;
};

// Lays the parts out one after another behind the header, without checking
// what they hold (tests build unsorted or damaged tables with it). Throws
// ImageError when a count or the value pool exceeds 16 bits.
Bytes encodeDefaultsTable(const DefaultsTableParts &parts);

struct DefaultsQuestion {
  uint16_t id = 0;
  uint16_t offset = 0;  // in the variable
  uint16_t width = 1;   // bytes, 1 to 8
  uint64_t value = 0;   // the default, little-endian in `width` bytes
};

struct DefaultsVariable {
  std::u16string name;  // must be in the names pool
  EFI_GUID guid{};      // must be in the GUID list
  uint16_t size = 0;
  std::vector<DefaultsQuestion> questions;
  // Its default contents (zeros and the questions' values) go into the
  // value pool as an image entry.
  bool image = false;
};

struct DefaultsKey {
  uint32_t key = 0;
  Bytes value;
};

struct DefaultsNamespace {
  EFI_GUID guid{};  // must be in the GUID list
  std::vector<DefaultsKey> keys;
};

// Counts a description promises; every one given is checked.
struct DefaultsCounts {
  std::optional<uint16_t> variables, questions, namespaces, keys, images, guids, name_chars, value_pool, key_values;
};

struct DefaultsDescription {
  std::vector<EFI_GUID> guids;        // by index
  std::vector<std::u16string> names;  // in pool order
  std::vector<DefaultsVariable> variables;
  std::vector<DefaultsNamespace> namespaces;
  DefaultsCounts expect;
};

// Resolves names and GUIDs to their offsets and indices, places equal key
// values once at the start of the pool and the images behind them, and
// builds the question map. Throws ImageError naming the first row that
// breaks a sort order, a reference or a promised count.
DefaultsTableParts resolveDefaults(const DefaultsDescription &description);

inline Bytes buildDefaultsTable(const DefaultsDescription &description) {
  return encodeDefaultsTable(resolveDefaults(description));
}

// Orders the firmware's binary searches rely on: GUIDs as 16 signed bytes,
// names as unsigned CHAR16 units with a prefix first. Negative, 0, positive.
int compareDefaultsGuid(const EFI_GUID &a, const EFI_GUID &b);
int compareDefaultsName(const std::u16string &a, const std::u16string &b);

}  // namespace image
