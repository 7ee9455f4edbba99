// libFuzzer harness: the data store over fuzzed sources (a DVAR store the
// image tools write, a CMOS chip's bytes, which decide whether CMOS is
// reloaded and the defaults answer first) and a fuzzed run of SetData calls,
// then GetData for every key of every source in every namespace with room
// of every size. A plain model of the sources' order answers beside it: a
// CMOS item, else the item written in this boot, else (in defaults mode)
// the built-in default, else the DVAR store (a packed flag decoded), else
// the default. The single sources answer through their own readers, which
// harnesses of their own check; what this one checks is their order, the
// written items and the packed flags.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

#include "fuzz/support/data_store_board.h"
#include "platform/platform_data.h"
#include "variables/cmos_items.h"
#include "variables/data_store.h"

namespace {

constexpr EFI_GUID kPlatform = PLATFORM_DATA_NAMESPACE_GUID;
constexpr EFI_GUID kDefaultsMode = DEFAULTS_MODE_NAMESPACE_GUID;
constexpr EFI_GUID kVendor = {0x5A5A0001, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr EFI_GUID kNamespaces[] = {kPlatform, kDefaultsMode, kVendor};
constexpr uint32_t kWriteOnce = 0x2000;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

struct Answer {
  EFI_STATUS status;
  UINTN size;
  std::vector<uint8_t> data;  // what the buffer holds afterwards
  bool operator==(const Answer &) const = default;
};

constexpr uint8_t kFill = 0xEE;
constexpr size_t kRoom = 40;

// Keys of every kind: CMOS items (the check byte among them), keys the
// built-in defaults have, packed flags, write-once keys, plain ones.
std::vector<uint32_t> keysOfInterest(const DEFAULTS_READER &defaults) {
  std::vector<uint32_t> keys = {2, 0x40, 0x1001, 0x1002, 0x2001, 0x3001, 0x7, 0x8, 0xD001, 0x9042};
  for (const CMOS_MAP_ENTRY *entry = gPlatformCmosMap.Entries; entry->Key != 0 && keys.size() < 24; entry++) {
    keys.push_back(entry->Key);
  }
  if (defaults.Table != nullptr) {
    const auto *header = reinterpret_cast<const DEFAULTS_TABLE_HEADER *>(defaults.Table);
    const auto *entries = reinterpret_cast<const DEFAULTS_KEY_ENTRY *>(defaults.Table + defaults.Keys);
    for (UINT32 k = 0; k < header->KeyCount; k += 23) keys.push_back(entries[k].Key);
  }
  return keys;
}

// An item written in this boot, as SetData leaves it.
struct Written {
  bool deleted = false;
  std::vector<uint8_t> data;
};

class Model {
 public:
  Model(const EFI_PEI_SERVICES **services, DATA_STORE_CONTEXT *context) : services_(services), context_(context) {
    if (context_->DefaultsMode) written_[{kDefaultsMode, 0xD001}] = Written{false, {1}};
  }

  EFI_STATUS set(uint32_t key, const EFI_GUID &ns, const std::vector<uint8_t> &data) {
    if (FindCmosItem(services_, key, &ns) != nullptr) return data.size() == 1 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    const bool write_once = (key & kWriteOnce) != 0;
    auto current = written_.find({ns, key});
    if (current != written_.end()) {
      if (write_once) return EFI_ACCESS_DENIED;
      if (data.empty()) {
        if (current->second.deleted) return EFI_NOT_FOUND;
        current->second = {true, {}};
        return EFI_SUCCESS;
      }
      current->second = {false, data};
      return EFI_SUCCESS;
    }
    const bool exists = dvar(key, ns, 0).status != EFI_NOT_FOUND;
    if (write_once && (data.empty() || exists)) return EFI_ACCESS_DENIED;
    if (data.empty() && !exists) return EFI_NOT_FOUND;
    written_[{ns, key}] = Written{data.empty(), data};
    return EFI_SUCCESS;
  }

  Answer get(uint32_t key, const EFI_GUID &ns, UINTN room) const {
    if (const CMOS_MAP_ENTRY *entry = FindCmosItem(services_, key, &ns)) {
      if (room < 1) return filled(EFI_BUFFER_TOO_SMALL, 1, {}, room);
      return filled(EFI_SUCCESS, 1, {CmosReadItem(services_, gDataCmosBanks, entry)}, room);
    }
    if (auto current = written_.find({ns, key}); current != written_.end()) {
      const Written &item = current->second;
      if (item.deleted) return filled(EFI_NOT_FOUND, room, {}, room);
      if (room < item.data.size()) return filled(EFI_BUFFER_TOO_SMALL, item.data.size(), {}, room);
      return filled(EFI_SUCCESS, item.data.size(), item.data, room);
    }
    if (context_->DefaultsMode) {
      Answer answer = defaults(key, ns, room);
      if (answer.status == EFI_SUCCESS) return answer;
    }
    Answer stored = (key & 0xF000) == 0x1000 ? packed(key, ns, room) : dvar(key, ns, room);
    return stored.status == EFI_NOT_FOUND ? defaults(key, ns, room) : stored;
  }

 private:
  static Answer filled(EFI_STATUS status, UINTN size, const std::vector<uint8_t> &data, UINTN room) {
    std::vector<uint8_t> buffer(std::max<UINTN>(room, 1), kFill);
    std::copy(data.begin(), data.end(), buffer.begin());
    return {status, size, buffer};
  }

  // The DVAR store's own answer, from a cursor of its own.
  Answer dvar(uint32_t key, const EFI_GUID &ns, UINTN room) const {
    DVAR_CURSOR cursor = context_->Dvar;
    std::vector<uint8_t> buffer(std::max<UINTN>(room, 1), kFill);
    UINTN size = room;
    EFI_STATUS status = DvarGetItem(&cursor, key, &ns, &size, buffer.data());
    return {status, size, buffer};
  }

  // The built-in defaults' own answer.
  Answer defaults(uint32_t key, const EFI_GUID &ns, UINTN room) const {
    std::vector<uint8_t> buffer(std::max<UINTN>(room, 1), kFill);
    UINTN size = room;
    EFI_STATUS status = DefaultsGetItem(&context_->Defaults, key, &ns, &size, buffer.data());
    return {status, size, buffer};
  }

  // A flag packed into 4 stored bytes as 2-bit entries, lowest first: each
  // written entry (low bit 0) gives the byte its high bit; the first entry
  // with its low bit set ends them.
  Answer packed(uint32_t key, const EFI_GUID &ns, UINTN room) const {
    Answer stored = dvar(key, ns, 4);
    if (stored.status != EFI_SUCCESS || stored.size != 4) return filled(EFI_NOT_FOUND, room, {}, room);
    if (room < 1) return filled(EFI_BUFFER_TOO_SMALL, 1, {}, room);
    uint32_t value = 0;
    std::memcpy(&value, stored.data.data(), 4);
    std::optional<uint8_t> flag = value == 0 ? std::optional<uint8_t>(0) : std::nullopt;
    for (int entry = 0; entry < 16 && value != 0; entry++) {
      uint32_t bits = (value >> (2 * entry)) & 3;
      if (bits & 1) break;
      flag = static_cast<uint8_t>(bits >> 1);
    }
    return flag ? filled(EFI_SUCCESS, 1, {*flag}, room) : filled(EFI_SUCCESS, 1, {}, room);
  }

  struct NameLess {
    bool operator()(const std::pair<EFI_GUID, uint32_t> &a, const std::pair<EFI_GUID, uint32_t> &b) const {
      int order = std::memcmp(&a.first, &b.first, sizeof(EFI_GUID));
      return order != 0 ? order < 0 : a.second < b.second;
    }
  };

  const EFI_PEI_SERVICES **services_;
  DATA_STORE_CONTEXT *context_;
  std::map<std::pair<EFI_GUID, uint32_t>, Written, NameLess> written_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  DEFAULTS_READER table;
  DefaultsReaderInit(&table, BUILTIN_DEFAULTS_TABLE, DefaultsTableSize(BUILTIN_DEFAULTS_TABLE));
  const std::vector<uint32_t> keys = keysOfInterest(table);
  const EFI_PEI_SERVICES **services =
      fuzz::startDataStore(input, keys, std::vector<EFI_GUID>(std::begin(kNamespaces), std::end(kNamespaces)));
  DATA_STORE_CONTEXT *context = GetDataStoreContext(services);
  require(context != nullptr);
  Model model(services, context);

  for (size_t n = input.ConsumeIntegralInRange<size_t>(0, 24); n > 0; n--) {
    uint32_t key = keys[input.ConsumeIntegralInRange<size_t>(0, keys.size() - 1)];
    const EFI_GUID &ns = input.PickValueInArray(kNamespaces);
    if (FindCmosItem(services, key, &ns) != nullptr) continue;  // the items' bits are the CMOS items' tests' concern
    std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 12));
    EFI_STATUS expected = model.set(key, ns, bytes);
    uint8_t none = 0;
    EFI_STATUS status = DataStoreSetData(services, key, &ns, bytes.size(), bytes.empty() ? &none : bytes.data());
    require(status == expected);
  }

  for (const EFI_GUID &ns : kNamespaces) {
    for (uint32_t key : keys) {
      for (UINTN room : {UINTN{0}, UINTN{1}, UINTN{4}, UINTN{kRoom}}) {
        std::vector<uint8_t> buffer(std::max<UINTN>(room, 1), kFill);
        UINTN in_out = room;
        EFI_STATUS status = DataStoreGetData(services, key, &ns, &in_out, buffer.data());
        require((Answer{status, in_out, buffer}) == model.get(key, ns, room));
      }
    }
  }
  return 0;
}
