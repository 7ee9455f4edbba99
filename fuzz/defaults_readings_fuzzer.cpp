// libFuzzer harness: built-in defaults tables written by the image tools
// from descriptions the input makes (namespaces, keys and variables put in
// the tools' sort orders, with GUIDs and names chosen where signed bytes and
// prefixes decide), read by the firmware's binary searches, and compared
// with a plain search of the description. For every namespace and key, and
// every variable name and GUID, present or not, both must give the same
// answer.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/guarded_bytes.h"
#include "image/defaults/defaults_table.h"
#include "variables/defaults_reader.h"

namespace {

// First bytes on both sides of 0x80, where a signed and an unsigned order part.
constexpr EFI_GUID kGuids[] = {
    {0x00000001, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 1}}, {0x0000007F, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 2}},
    {0x00000080, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 3}}, {0x000000FF, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 4}},
    {0x00000001, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 5}}, {0x00000001, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 0x89, 1}},
};
constexpr size_t kGuidCount = sizeof(kGuids) / sizeof(kGuids[0]);
// Prefixes of each other, and units on both sides of 0x8000.
const std::u16string kNames[] = {u"Setup", u"Set", u"SetupX", u"A", u"", u"\u7FFFa", u"\u8000a", u"\uFFFF"};
// Ascending as unsigned values. 0x79 and 0x179 share their low byte, 0x7FFFFFFF and 0x80000000 lie
// on both sides of the sign bit, and 0 and 0xFFFFFFFF are the ends of the range.
constexpr uint32_t kKeys[] = {0, 1, 2, 0x79, 0x179, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};

void require(bool holds) {
  if (!holds) __builtin_trap();
}

bool sameGuid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0; }

// Each choice takes bytes from the input in turn, so moving one changes what an existing corpus
// entry describes. Once the input runs out, the provider answers false or the lower bound, and an
// empty input still gives a valid description: one GUID, no namespaces and no variables.
image::DefaultsDescription describe(FuzzedDataProvider &input) {
  image::DefaultsDescription description;
  for (const EFI_GUID &guid : kGuids) {
    if (input.ConsumeBool()) description.guids.push_back(guid);
  }
  // The list may not stay empty: the variables below index it up to size() - 1, which would wrap
  // around for a size of 0.
  if (description.guids.empty()) description.guids.push_back(kGuids[0]);
  // Reverses a prefix, so that the list's order differs from that of the sorted namespaces: a
  // length of 3 turns g0 g1 g2 g3 into g2 g1 g0 g3, while 0 or 1 changes nothing.
  std::reverse(description.guids.begin(),
               description.guids.begin() + input.ConsumeIntegralInRange<size_t>(0, description.guids.size()));
  for (const EFI_GUID &guid : description.guids) {
    if (!input.ConsumeBool()) continue;
    image::DefaultsNamespace space{.guid = guid};
    std::vector<uint32_t> keys;
    for (size_t k = input.ConsumeIntegralInRange<size_t>(0, 12); k > 0; k--) {
      keys.push_back(input.ConsumeBool() ? input.PickValueInArray(kKeys) : input.ConsumeIntegral<uint32_t>());
    }
    // unique drops only equal neighbours, so the sort must come first: 5, 2, 5 becomes 2, 5, 5 and
    // then 2, 5.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (uint32_t key : keys) {
      image::Bytes value = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 4));
      // ConsumeBytes gives fewer bytes than asked when the input runs out. A value keeps 1 to 4
      // bytes, which the lookup without room relies on.
      if (value.empty()) value.push_back(0);
      space.keys.push_back({.key = key, .value = value});
    }
    description.namespaces.push_back(std::move(space));
  }
  std::sort(description.namespaces.begin(), description.namespaces.end(),
            [](const auto &a, const auto &b) { return image::compareDefaultsGuid(a.guid, b.guid) < 0; });

  for (size_t v = input.ConsumeIntegralInRange<size_t>(0, 10); v > 0; v--) {
    image::DefaultsVariable variable{
        .name = input.PickValueInArray(kNames),
        .guid = description.guids[input.ConsumeIntegralInRange<size_t>(0, description.guids.size() - 1)],
        .size = input.ConsumeIntegral<uint16_t>()};
    // The empty name is never described, yet it stays in kNames, so the search for it must find
    // nothing.
    if (variable.name.empty()) continue;
    description.variables.push_back(variable);
  }
  auto order = [](const image::DefaultsVariable &a, const image::DefaultsVariable &b) {
    int names = image::compareDefaultsName(a.name, b.name);
    return names != 0 ? names < 0 : image::compareDefaultsGuid(a.guid, b.guid) < 0;
  };
  std::sort(description.variables.begin(), description.variables.end(), order);
  // The same name and GUID may have been drawn twice with different sizes. One of them stays, so
  // each pair has a single expected size.
  description.variables.erase(
      std::unique(description.variables.begin(), description.variables.end(),
                  [](const auto &a, const auto &b) { return a.name == b.name && sameGuid(a.guid, b.guid); }),
      description.variables.end());
  for (const image::DefaultsVariable &variable : description.variables) {
    if (std::find(description.names.begin(), description.names.end(), variable.name) == description.names.end()) {
      description.names.push_back(variable.name);
    }
  }
  return description;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  const image::DefaultsDescription description = describe(input);
  image::Bytes built;
  try {
    built = image::buildDefaultsTable(description);
  } catch (const image::ImageError &) {
    __builtin_trap();  // the description keeps every rule the writer checks
  }
  fuzz::HeapBytes table(built.data(), built.size());
  DEFAULTS_READER reader;
  DefaultsReaderInit(&reader, table.data(), static_cast<UINT32>(table.size()));
  require(reader.Table != nullptr);

  for (const EFI_GUID &ns : kGuids) {
    const image::DefaultsNamespace *space = nullptr;
    for (const image::DefaultsNamespace &candidate : description.namespaces) {
      if (sameGuid(candidate.guid, ns)) space = &candidate;
    }
    // The fixed keys are asked in every namespace, present or not, and the namespace's own keys
    // join them. A key in both lists is merely asked twice.
    std::vector<uint32_t> keys(std::begin(kKeys), std::end(kKeys));
    if (space != nullptr) {
      for (const image::DefaultsKey &key : space->keys) keys.push_back(key.key);
    }
    for (uint32_t key : keys) {
      const image::DefaultsKey *expected = nullptr;
      if (space != nullptr) {
        for (const image::DefaultsKey &candidate : space->keys) {
          if (candidate.key == key) expected = &candidate;
        }
      }
      // Values have at most 4 bytes, so this first read always has room enough.
      uint8_t value[8] = {};
      UINTN room = sizeof(value);
      EFI_STATUS status = DefaultsGetItem(&reader, key, &ns, &room, value);
      require((status == EFI_SUCCESS) == (expected != nullptr));
      if (expected == nullptr) {
        require(status == EFI_NOT_FOUND);
        continue;
      }
      require(room == expected->value.size() && std::memcmp(value, expected->value.data(), room) == 0);
      room = 0;
      // No value fits in 0 bytes, so a key that exists must report the buffer as too small, and
      // the size must stay 0 instead of becoming the needed one.
      require(DefaultsGetItem(&reader, key, &ns, &room, nullptr) == EFI_BUFFER_TOO_SMALL && room == 0);
    }
  }

  for (const std::u16string &name : kNames) {
    for (const EFI_GUID &guid : kGuids) {
      const image::DefaultsVariable *expected = nullptr;
      for (const image::DefaultsVariable &variable : description.variables) {
        if (variable.name == name && sameGuid(variable.guid, guid)) expected = &variable;
      }
      const auto *wide = reinterpret_cast<const CHAR16 *>(name.c_str());
      require(DefaultsFindVariable(&reader, wide, &guid) == (expected != nullptr));
      // Must follow the search, whose result the reader keeps. After a miss the size has to be 0,
      // not that of an earlier hit. A found variable may have size 0 too, so the search's own
      // answer is checked separately.
      require(DefaultsFoundVariableSize(&reader) == (expected != nullptr ? expected->size : 0));
    }
  }
  return 0;
}
