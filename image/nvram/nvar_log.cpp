#include "image/nvram/nvar_log.h"

#include <algorithm>
#include <cstring>

#include "image/byte_order.h"
#include "image/guid.h"
#include "image/hex_text.h"

namespace image {

namespace {

constexpr size_t kHeaderSize = sizeof(NVAR_HEADER);
constexpr size_t kGuidTableLimit = 256;

uint8_t attributesFor(const NvarRecordOptions &options, uint8_t kind_bits) {
  uint8_t attributes = NVAR_ATTR_LIVE | kind_bits | options.extra_attributes;
  if (options.runtime) attributes |= NVAR_ATTR_RUNTIME;
  if (options.hw_error_record) attributes |= NVAR_ATTR_HW_ERROR_RECORD;
  if (options.ext) {
    attributes |= NVAR_ATTR_EXT_HEADER;
    if (options.ext->auth != 0) attributes |= NVAR_ATTR_AUTH_WRITE;
  }
  // The override replaces the whole byte, including the kind bits, so the attributes may then
  // disagree with the body that is written.
  return options.attributes_override.value_or(attributes);
}

// Header, the given body, then the extended header with its checksum byte
// set so that the covered bytes sum to 0.
Bytes encodeRecord(uint8_t attributes, const Bytes &body, const std::optional<NvarExtHeader> &ext) {
  Bytes record(kHeaderSize, 0);
  storeLe<uint32_t>(record.data(), NVAR_SIGNATURE);
  store24(record.data() + offsetof(NVAR_HEADER, Next), NVAR_EMPTY_LINK);
  record[offsetof(NVAR_HEADER, Attributes)] = attributes;
  append(record, body);
  size_t checksum_at = 0;
  if (ext) {
    if ((ext->auth & ~NVAR_EXT_AUTH_MASK) != 0) throw ImageError("authenticated-write bits must be 0x10 or 0x20");
    size_t ext_start = record.size();
    record.push_back(static_cast<uint8_t>((ext->checksum ? NVAR_EXT_CHECKSUM : 0) | ext->auth));
    if (ext->checksum) {
      checksum_at = record.size();
      record.push_back(0);
    }
    record.insert(record.end(), ext->padding, 0);
    size_t length = record.size() + 2 - ext_start;
    appendLe<uint16_t>(record, ext->stored_size.value_or(static_cast<uint16_t>(length)));
  }
  if (record.size() > kNvarMaxRecordSize)
    throw ImageError("NVAR record of " + hexText(record.size()) + " bytes is too large");
  storeLe<uint16_t>(record.data() + offsetof(NVAR_HEADER, Size), static_cast<uint16_t>(record.size()));
  if (ext && ext->checksum) {
    record[checksum_at] = static_cast<uint8_t>(-NvarRecordSum(record.data(), static_cast<uint32_t>(record.size())));
  }
  return record;
}

Bytes encodeName(const std::u16string &name, NameEncoding encoding) {
  Bytes out;
  for (char16_t c : name) {
    // A NUL inside the name would end it early on reading, and the rest would be taken for data.
    if (c == 0) throw ImageError("a variable name must not contain NUL");
    if (encoding == NameEncoding::kAscii) {
      if (c > 0xFF) throw ImageError("name character " + hexText(c) + " does not fit an 8-bit name");
      out.push_back(static_cast<uint8_t>(c));
    } else {
      appendLe<uint16_t>(out, c);
    }
  }
  out.insert(out.end(), encoding == NameEncoding::kAscii ? 1 : 2, 0);
  return out;
}

// Bytes of an extended header as encodeRecord lays it out.
size_t extHeaderSize(const std::optional<NvarExtHeader> &ext) {
  if (!ext) return 0;
  return 1 + (ext->checksum ? 1 : 0) + ext->padding + 2;
}

}  // namespace

size_t nvarRecordSize(const NvarVariable &variable) {
  size_t name_bytes = (variable.name.size() + 1) * (variable.encoding == NameEncoding::kAscii ? 1 : 2);
  return kHeaderSize + (variable.inline_guid ? sizeof(EFI_GUID) : 1) + name_bytes + variable.data.size() +
         extHeaderSize(variable.options.ext);
}

std::u16string ucs2(std::string_view text) { return std::u16string(text.begin(), text.end()); }

std::string narrow(const std::u16string &text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// The index is the GUID's place in order of first use and fits one byte, hence the limit of 256.
// Entries must not be reordered, since records already written hold their indices.
uint8_t NvarLog::guidIndex(const EFI_GUID &guid) {
  auto found = std::find_if(guids_.begin(), guids_.end(), [&](const EFI_GUID &g) { return sameGuid(g, guid); });
  if (found != guids_.end()) return static_cast<uint8_t>(found - guids_.begin());
  if (guids_.size() == kGuidTableLimit) throw ImageError("the GUID table holds at most 256 GUIDs");
  guids_.push_back(guid);
  return static_cast<uint8_t>(guids_.size() - 1);
}

NvarLog::RecordId NvarLog::appendRecord(const Bytes &record) {
  offsets_.push_back(static_cast<uint32_t>(bytes_.size()));
  append(bytes_, record);
  return offsets_.size() - 1;
}

NvarLog::RecordId NvarLog::add(const NvarVariable &variable) {
  Bytes body;
  uint8_t kind = variable.encoding == NameEncoding::kAscii ? NVAR_ATTR_ASCII_NAME : 0;
  if (variable.inline_guid) {
    kind |= NVAR_ATTR_INLINE_GUID;
    append(body, guidBytes(variable.guid));
  } else {
    // The GUID enters the table even when guid_index replaces the stored value.
    uint8_t index = guidIndex(variable.guid);
    body.push_back(variable.guid_index.value_or(index));
  }
  append(body, encodeName(variable.name, variable.encoding));
  append(body, variable.data);
  return appendRecord(encodeRecord(attributesFor(variable.options, kind), body, variable.options.ext));
}

uint32_t NvarLog::chainEnd(RecordId record) const {
  uint32_t offset = offsetOf(record);
  for (;;) {
    uint32_t next = EFI_SIZE24(bytes_.data() + offset + offsetof(NVAR_HEADER, Next));
    if (next == NVAR_EMPTY_LINK) return offset;
    // Next is relative to the record that holds it, not to the log: 0xC0 in a record at 0x40 leads
    // to 0x100. Only the start of a known record is accepted as a target.
    uint32_t target = offset + next;
    if (std::find(offsets_.begin(), offsets_.end(), target) == offsets_.end()) {
      throw ImageError("the update chain leaves the log at offset " + hexText(target));
    }
    offset = target;
  }
}

NvarLog::RecordId NvarLog::update(RecordId record, const Bytes &data, const NvarRecordOptions &options) {
  // A bad id, a broken chain or an oversized record throws before the log is changed.
  uint32_t end = chainEnd(record);
  RecordId added = appendRecord(encodeRecord(attributesFor(options, NVAR_ATTR_DATA_ONLY), data, options.ext));
  store24(bytes_.data() + end + offsetof(NVAR_HEADER, Next), offsetOf(added) - end);
  return added;
}

NvarLog::RecordId NvarLog::appendRaw(const Bytes &bytes) { return appendRecord(bytes); }

void NvarLog::markDeleted(RecordId record) {
  // Only clears the bit, as flash programming can turn 1 into 0 without an erase. The record keeps
  // its bytes, its place and its link.
  bytes_.at(offsetOf(record) + offsetof(NVAR_HEADER, Attributes)) &= static_cast<uint8_t>(~NVAR_ATTR_LIVE);
}

void NvarLog::setNext(RecordId record, uint32_t next) {
  if (offsetOf(record) + kHeaderSize > bytes_.size()) throw ImageError("record too short for a Next field");
  store24(bytes_.data() + offsetOf(record) + offsetof(NVAR_HEADER, Next), next);
}

uint32_t NvarLog::offsetOf(RecordId record) const {
  if (record >= offsets_.size()) throw ImageError("no record " + std::to_string(record) + " in the log");
  return offsets_[record];
}

Bytes NvarLog::guidTableBytes() const {
  // Entry 0 is the last 16 bytes; the table grows downwards.
  Bytes table;
  // Written last entry first, so that entry n starts 16 * (n + 1) bytes before the end and adding
  // a GUID leaves earlier entries in place relative to it.
  for (auto it = guids_.rbegin(); it != guids_.rend(); ++it) append(table, guidBytes(*it));
  return table;
}

Bytes NvarLog::layOut(uint32_t size, uint32_t header_size) const {
  Bytes table = guidTableBytes();
  // Summed in 64 bits so that a large header_size cannot wrap around and pass the check.
  uint64_t needed = uint64_t{header_size} + bytes_.size() + table.size();
  if (needed > size) {
    throw ImageError("the NVAR log needs " + hexText(needed) + " bytes, more than the store's " + hexText(size));
  }
  Bytes out(size, 0xFF);
  std::copy(bytes_.begin(), bytes_.end(), out.begin() + header_size);
  std::copy(table.begin(), table.end(), out.end() - static_cast<std::ptrdiff_t>(table.size()));
  return out;
}

Bytes NvarLog::defaultSet() const {
  Bytes out = bytes_;
  append(out, guidTableBytes());
  return out;
}

}  // namespace image
