/*
 * Builds the binary table of default values from its description in two steps. resolveDefaults
 * checks the description and turns names, GUIDs and values into offsets and indexes within shared
 * pools, giving a DefaultsTableParts. encodeDefaultsTable then lays those parts out as bytes
 * behind a header of counts. Input order is kept and checked, not repaired: namespaces, keys and
 * variables out of order raise ImageError, as do duplicates and sizes beyond 16 bits.
 */
#include "image/defaults/defaults_table.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <set>

#include "image/byte_order.h"
#include "image/guid.h"
#include "image/hex_text.h"
#include "image/nvram/nvar_log.h"

namespace image {

namespace {

// Guards each narrowing to a 16-bit field. Some callers drop the result and want only the check.
uint16_t count16(size_t count, const char *what) {
  if (count > 0xFFFF) throw ImageError(std::string("a defaults table holds at most 65535 ") + what);
  return static_cast<uint16_t>(count);
}

template <typename T>
void appendRecords(Bytes &out, const std::vector<T> &records) {
  for (const T &record : records) append(out, recordBytes(record));
}

std::string quoted(const std::u16string &name) { return "\"" + narrow(name) + "\""; }

// Returns the first match, which resolveDefaults relies on to find duplicates. `user` only opens
// the error message.
uint16_t guidIndex(const std::vector<EFI_GUID> &guids, const EFI_GUID &guid, const std::string &user) {
  for (size_t i = 0; i < guids.size(); i++) {
    if (sameGuid(guids[i], guid)) return static_cast<uint16_t>(i);
  }
  throw ImageError(user + " names GUID " + formatGuid(guid) + ", which is not in the GUID list");
}

// The names pool and where each name starts in it.
struct NamePool {
  // Offsets count 16-bit characters, not bytes. The names AB and C make the pool A, B, NUL, C,
  // NUL, with offsets 0 and 3.
  std::u16string pool;
  std::map<std::u16string, uint16_t> offsets;

  explicit NamePool(const std::vector<std::u16string> &names) {
    for (const std::u16string &name : names) {
      // A NUL ends each name in the pool, so one inside a name would cut it short.
      if (name.empty() || name.find(u'\0') != std::u16string::npos) {
        throw ImageError("names in the pool must be non-empty and without NUL characters");
      }
      if (!offsets.emplace(name, count16(pool.size(), "name characters")).second) {
        throw ImageError("the name " + quoted(name) + " is in the pool twice");
      }
      pool += name;
      pool += u'\0';
    }
    // The check in the loop covers where a name starts; this one covers the end of the last name.
    count16(pool.size(), "name characters");
  }

  uint16_t offsetOf(const std::u16string &name, const std::string &user) const {
    auto found = offsets.find(name);
    if (found == offsets.end()) throw ImageError(user + " is not in the names pool");
    return found->second;
  }
};

// The variable's default contents: zeros with each question's value at its place.
Bytes variableImage(const DefaultsVariable &variable) {
  // Each question must have passed checkQuestion, because the writes below have no bounds check.
  // Value 0x1234 of width 2 at offset 4 puts 0x34 in byte 4 and 0x12 in byte 5.
  Bytes image(variable.size, 0);
  for (const DefaultsQuestion &question : variable.questions) {
    for (unsigned i = 0; i < question.width; i++)
      image[question.offset + i] = static_cast<uint8_t>(question.value >> (8 * i));
  }
  return image;
}

void checkQuestion(const DefaultsVariable &variable, const DefaultsQuestion &question) {
  std::string where = "question " + hexText(question.id) + " of " + quoted(variable.name);
  if (question.width < 1 || question.width > 8) throw ImageError(where + " must be 1 to 8 bytes wide");
  if (uint32_t{question.offset} + question.width > variable.size) {
    throw ImageError(where + " reaches past the variable's " + std::to_string(variable.size) + " bytes");
  }
  // Anything left above the width would be lost: 0x100 in one byte leaves 0x100 >> 8 = 1 and is
  // refused. Width 8 is left out because shifting a 64-bit value by 64 is undefined.
  if (question.width < 8 && (question.value >> (8 * question.width)) != 0) {
    throw ImageError(where + ": the default " + hexText(question.value) + " does not fit " +
                     std::to_string(question.width) + " bytes");
  }
}

void checkCount(const std::optional<uint16_t> &expected, size_t actual, const char *what) {
  if (expected && *expected != actual) {
    throw ImageError("the description promises " + std::to_string(*expected) + " " + what + " but has " +
                     std::to_string(actual));
  }
}

}  // namespace

// Bytes compare as signed numbers, so 0x80 (-128) sorts before 0x01. The first byte that differs
// decides, and only the sign of the result matters.
int compareDefaultsGuid(const EFI_GUID &a, const EFI_GUID &b) {
  Bytes left = guidBytes(a), right = guidBytes(b);
  for (size_t i = 0; i < left.size(); i++) {
    int difference = static_cast<int8_t>(left[i]) - static_cast<int8_t>(right[i]);
    if (difference != 0) return difference;
  }
  return 0;
}

// Compares by 16-bit unit with no regard to language or case; a name that is the start of another
// sorts before it.
int compareDefaultsName(const std::u16string &a, const std::u16string &b) { return a.compare(b); }

Bytes encodeDefaultsTable(const DefaultsTableParts &parts) {
  // The header has no count of its own for the map, so its length has to equal QuestionCount.
  if (parts.question_map.size() != parts.questions.size()) {
    throw ImageError("the question map needs one entry per question");
  }
  DEFAULTS_TABLE_HEADER header = {
      .VariableCount = count16(parts.variables.size(), "variables"),
      .QuestionCount = count16(parts.questions.size(), "questions"),
      .NamespaceCount = count16(parts.namespaces.size(), "namespaces"),
      .KeyCount = count16(parts.keys.size(), "keys"),
      .ImageCount = count16(parts.images.size(), "images"),
      .GuidCount = count16(parts.guids.size(), "GUIDs"),
      .NameChars = count16(parts.names.size(), "name characters"),
      .ValuePoolSize = count16(parts.values.size(), "value bytes"),
  };
  // The header is given counts and no offsets, so a part is found by adding up the sizes of those
  // before it. The order of these appends is therefore part of the format.
  Bytes table;
  append(table, recordBytes(header));
  appendRecords(table, parts.variables);
  appendRecords(table, parts.questions);
  appendRecords(table, parts.namespaces);
  appendRecords(table, parts.keys);
  appendRecords(table, parts.images);
  for (const EFI_GUID &guid : parts.guids) append(table, guidBytes(guid));
  for (uint16_t index : parts.question_map) appendLe(table, index);
  for (char16_t unit : parts.names) appendLe(table, static_cast<uint16_t>(unit));
  append(table, parts.values);
  return table;
}

DefaultsTableParts resolveDefaults(const DefaultsDescription &description) {
  DefaultsTableParts parts;
  for (size_t i = 0; i < description.guids.size(); i++) {
    // Looking a GUID up in its own list gives the first equal entry, so an index other than i
    // means an earlier duplicate.
    if (guidIndex(description.guids, description.guids[i], "") != i) {
      throw ImageError("GUID " + formatGuid(description.guids[i]) + " is in the GUID list twice");
    }
  }
  parts.guids = description.guids;
  NamePool names(description.names);
  parts.names = names.pool;

  // Key values first, each distinct value once; the images behind them.
  std::map<Bytes, uint16_t> value_offsets;
  for (size_t n = 0; n < description.namespaces.size(); n++) {
    const DefaultsNamespace &space = description.namespaces[n];
    std::string where = "namespace " + formatGuid(space.guid);
    // Using >= refuses equal GUIDs too, so a namespace cannot appear twice.
    if (n > 0 && compareDefaultsGuid(description.namespaces[n - 1].guid, space.guid) >= 0) {
      throw ImageError(where + " must come before namespace " + formatGuid(description.namespaces[n - 1].guid) +
                       " (GUIDs sort as 16 signed bytes)");
    }
    // FirstKey is taken before this namespace adds its keys, so its keys are the KeyCount entries
    // from there on.
    parts.namespaces.push_back({.GuidIndex = guidIndex(parts.guids, space.guid, where),
                                .FirstKey = count16(parts.keys.size(), "keys"),
                                .KeyCount = count16(space.keys.size(), "keys")});
    for (size_t k = 0; k < space.keys.size(); k++) {
      const DefaultsKey &key = space.keys[k];
      // Keys must ascend strictly within one namespace; another namespace may use the same key
      // again.
      if (k > 0 && space.keys[k - 1].key >= key.key) {
        throw ImageError("key " + hexText(key.key) + " of " + where + " follows key " + hexText(space.keys[k - 1].key) +
                         ": keys must ascend");
      }
      if (key.value.empty()) throw ImageError("key " + hexText(key.key) + " of " + where + " has no value");
      // The offset is the current end of the pool and is used only if the value is new. Values {1,
      // 2}, {1, 2} and {3} get offsets 0, 0 and 2, and the pool grows to 3 bytes.
      auto [slot, added] = value_offsets.emplace(key.value, count16(parts.values.size(), "value bytes"));
      if (added) append(parts.values, key.value);
      parts.keys.push_back(
          {.Key = key.key, .ValueOffset = slot->second, .ValueSize = count16(key.value.size(), "value bytes")});
    }
  }
  // Taken before any image is added, so that key_values can be checked apart from the whole pool.
  const size_t key_values = parts.values.size();

  // Spans all variables, since a question id must be unique in the whole table.
  std::set<uint16_t> question_ids;
  for (size_t v = 0; v < description.variables.size(); v++) {
    const DefaultsVariable &variable = description.variables[v];
    std::string where = "variable " + quoted(variable.name);
    if (v > 0) {
      const DefaultsVariable &before = description.variables[v - 1];
      int order = compareDefaultsName(before.name, variable.name);
      if (order == 0) order = compareDefaultsGuid(before.guid, variable.guid);
      if (order >= 0) throw ImageError(where + " must come before " + quoted(before.name) + " (by name, then GUID)");
    }
    DEFAULTS_VARIABLE_ENTRY entry = {.NameOffset = names.offsetOf(variable.name, where),
                                     .GuidIndex = guidIndex(parts.guids, variable.guid, where),
                                     .Size = variable.size,
                                     .FirstQuestion = count16(parts.questions.size(), "questions"),
                                     .QuestionCount = count16(variable.questions.size(), "questions")};
    parts.variables.push_back(entry);
    for (const DefaultsQuestion &question : variable.questions) {
      // Has to come before variableImage below, which writes each value without checking its
      // place.
      checkQuestion(variable, question);
      if (!question_ids.insert(question.id).second)
        throw ImageError("question id " + hexText(question.id) + " is used twice");
      parts.questions.push_back({.QuestionId = question.id,
                                 .VariableIndex = static_cast<uint16_t>(v),
                                 .VariableOffset = question.offset,
                                 .Width = question.width});
    }
    // Images are appended even when equal bytes are already in the pool; only key values are
    // shared.
    if (variable.image) {
      parts.images.push_back({.NameOffset = entry.NameOffset,
                              .GuidIndex = entry.GuidIndex,
                              .ValueOffset = count16(parts.values.size(), "value bytes"),
                              .Size = variable.size});
      append(parts.values, variableImage(variable));
    }
  }
  // Earlier checks covered where each value starts; this one makes sure the end of the last one
  // fits as well.
  count16(parts.values.size(), "value bytes");

  // The map lists question indexes in order of id, while the questions stay grouped by variable.
  // Ids 5, 2, 9 give the map 1, 0, 2, which allows a binary search by id.
  parts.question_map.resize(parts.questions.size());
  std::iota(parts.question_map.begin(), parts.question_map.end(), uint16_t{0});
  std::stable_sort(parts.question_map.begin(), parts.question_map.end(), [&](uint16_t a, uint16_t b) {
    return parts.questions[a].QuestionId < parts.questions[b].QuestionId;
  });

  // The promised counts are compared last because the totals, above all the pool sizes after
  // sharing, exist only now.
  const DefaultsCounts &expect = description.expect;
  checkCount(expect.variables, parts.variables.size(), "variables");
  checkCount(expect.questions, parts.questions.size(), "questions");
  checkCount(expect.namespaces, parts.namespaces.size(), "namespaces");
  checkCount(expect.keys, parts.keys.size(), "keys");
  checkCount(expect.images, parts.images.size(), "images");
  checkCount(expect.guids, parts.guids.size(), "GUIDs");
  checkCount(expect.name_chars, parts.names.size(), "name characters");
  checkCount(expect.value_pool, parts.values.size(), "bytes of values");
  checkCount(expect.key_values, key_values, "bytes of key values");
  return parts;
}

}  // namespace image
