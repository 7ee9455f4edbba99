// libFuzzer harness: DVAR stores written by the image tools' DvarLog from
// records the input describes (every type, GUID form, width and flag, ids
// and names, copies in every header state), read by the firmware's
// DvarGetItem, and compared with what the records mean, worked out as
// plainly as the rules read: the copy chosen, the walk that ends at the
// first record that is invalid or passes the limit, the first definition
// of a namespace's GUID number, a current record winning wherever it
// stands and else the last updating one. The writer and the reader must
// agree on every item of every namespace.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "image/dvar/dvar_log.h"
#include "variables/dvar_reader.h"

namespace {

constexpr uint32_t kCopySize = 0x800;
constexpr uint32_t kIds = 6;
constexpr EFI_GUID kNamespaces[3] = {
    {0xD7A00001, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 1}},
    {0xD7A00002, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 2}},
    {0xD7A00003, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 3}},
};
constexpr uint8_t kTypes[] = {DVAR_RECORD_CURRENT, DVAR_RECORD_UPDATING, DVAR_RECORD_DELETED, 0x07};

void require(bool holds) {
  if (!holds) __builtin_trap();
}

bool sameGuid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0; }

// A record as the log stored it, with what the rules need of it.
struct Written {
  image::DvarRecord record;
  uint32_t offset;  // in the copy
  uint32_t length;
  uint32_t guid_number;
  bool carries_guid;
};

std::optional<uint8_t> width(FuzzedDataProvider &input) {
  switch (input.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return uint8_t{1};
    case 1: return uint8_t{2};
    case 2: return uint8_t{4};
    case 3: return uint8_t{0};  // the invalid width code
    default: return std::nullopt;
  }
}

image::DvarRecord describeRecord(FuzzedDataProvider &input) {
  image::DvarRecord record;
  record.guid = kNamespaces[input.ConsumeIntegralInRange<size_t>(0, 2)];
  record.type = kTypes[input.ConsumeIntegralInRange<size_t>(0, sizeof(kTypes) - 1)];
  if (input.ConsumeIntegralInRange<int>(0, 5) == 0) {
    record.name = input.ConsumeBool() ? u"Name" : u"";  // an empty name is a numeric id
    record.ascii_name = input.ConsumeBool();
  }
  record.id = input.ConsumeIntegralInRange<uint32_t>(0, kIds);
  record.data = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 6));
  record.attributes = input.ConsumeIntegralInRange<uint32_t>(0, 0x300);
  record.flag4 = input.ConsumeBool();
  if (input.ConsumeIntegralInRange<int>(0, 15) == 0) record.reserved_flags = 0x08;
  record.guid_form = static_cast<image::DvarGuidForm>(input.ConsumeIntegralInRange<int>(0, 2));
  if (input.ConsumeIntegralInRange<int>(0, 7) == 0) record.guid_number = input.ConsumeIntegralInRange<uint32_t>(0, 4);
  record.widths = {width(input), width(input), width(input), width(input)};
  return record;
}

// The records of one copy; a record the writer cannot store is left out.
std::vector<Written> writeLog(FuzzedDataProvider &input, image::DvarLog &log) {
  std::vector<Written> written;
  const size_t count = input.ConsumeIntegralInRange<size_t>(0, 24);
  for (size_t i = 0; i < count && log.usedSize() < kCopySize - 64; i++) {
    image::DvarRecord record = describeRecord(input);
    try {
      image::Bytes bytes = log.encode(record);
      uint8_t flags = static_cast<uint8_t>(~bytes[offsetof(DVAR_RECORD_HEADER, Flags)]);
      uint32_t number = record.guid_number.value_or(log.guidNumber(record.guid));
      uint32_t offset = log.add(record);
      written.push_back({record, offset, static_cast<uint32_t>(bytes.size()), number, (flags & DVAR_FLAG_GUID) != 0});
    } catch (const image::ImageError &) {
    }
  }
  return written;
}

bool valid(const Written &w) {
  const image::DvarRecord &r = w.record;
  const bool type_ok = r.type == DVAR_RECORD_CURRENT || r.type == DVAR_RECORD_UPDATING || r.type == DVAR_RECORD_DELETED;
  const auto &widths = r.widths;
  const bool widths_ok = widths.attributes != 0 && widths.guid_number != 0 && widths.id != 0 && widths.data_size != 0;
  const bool id_ok = r.name.empty() ? r.id != 0 : true;
  return type_ok && r.reserved_flags == 0 && widths_ok && w.guid_number != 0 && id_ok && !r.data.empty();
}

// What the records mean for one item: the data of the record that answers.
std::optional<image::Bytes> expectedItem(const std::vector<Written> &walk, const EFI_GUID &ns, uint32_t key) {
  uint32_t number = 0;
  const Written *updating = nullptr;
  for (const Written &w : walk) {
    if (number == 0 && w.carries_guid && sameGuid(w.record.guid, ns)) number = w.guid_number;
    if (number == 0 || w.guid_number != number || !w.record.name.empty() || w.record.id != key) continue;
    if (w.record.type == DVAR_RECORD_CURRENT) return w.record.data;
    if (w.record.type == DVAR_RECORD_UPDATING) updating = &w;
  }
  if (updating != nullptr) return updating->record.data;
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  image::DvarLog log_a, log_b;
  std::vector<Written> written_a = writeLog(input, log_a);
  std::vector<Written> written_b = writeLog(input, log_b);
  auto options = [&](const image::DvarLog &log) {
    image::DvarCopyOptions copy{.size = kCopySize};
    copy.state = input.PickValueInArray<uint8_t>({DVAR_STATE_ACTIVE, DVAR_STATE_RETIRING, 0xFF, 0x70});
    copy.signature = input.ConsumeIntegralInRange<int>(0, 7) != 0;
    if (input.ConsumeIntegralInRange<int>(0, 3) == 0) {
      copy.used_size = input.ConsumeIntegralInRange<uint32_t>(0, log.usedSize() + 16);
    }
    return copy;
  };
  const image::DvarCopyOptions options_a = options(log_a), options_b = options(log_b);
  const bool b_erased = input.ConsumeIntegralInRange<int>(0, 3) == 0;
  image::Bytes copy_a = image::buildDvarCopy(log_a, options_a);
  image::Bytes copy_b = b_erased ? image::erasedDvarCopy(kCopySize) : image::buildDvarCopy(log_b, options_b);

  // The copy and the limit, then the walk up to the first record that ends it.
  const bool use_a = options_a.signature && options_a.state == DVAR_STATE_ACTIVE;
  const image::DvarCopyOptions &chosen = use_a ? options_a : options_b;
  const image::DvarLog &chosen_log = use_a ? log_a : log_b;
  const bool with_header = (use_a || !b_erased) && chosen.signature &&
                           (chosen.state == DVAR_STATE_ACTIVE || chosen.state == DVAR_STATE_RETIRING);
  uint32_t limit = with_header ? chosen.used_size.value_or(chosen_log.usedSize()) : kCopySize;
  if (limit > kCopySize) limit = kCopySize;
  std::vector<Written> walk;
  if (use_a || !b_erased) {
    for (const Written &w : use_a ? written_a : written_b) {
      if (w.offset >= limit || w.offset + w.length > limit || !valid(w)) break;
      walk.push_back(w);
    }
  }

  DVAR_CURSOR cursor;
  DvarOpenCopies(copy_a.data(), copy_b.data(), kCopySize, &cursor);
  for (const EFI_GUID &ns : kNamespaces) {
    for (uint32_t key = 0; key <= kIds; key++) {
      std::optional<image::Bytes> expected = expectedItem(walk, ns, key);
      uint8_t buffer[8] = {};
      UINTN room = sizeof(buffer);
      EFI_STATUS status = DvarGetItem(&cursor, key, &ns, &room, buffer);
      require((status == EFI_SUCCESS) == expected.has_value());
      if (!expected) {
        require(status == EFI_NOT_FOUND && room == sizeof(buffer));
        continue;
      }
      require(room == expected->size() && std::memcmp(buffer, expected->data(), room) == 0);
    }
  }
  return 0;
}
