/*
 * Encodes DVAR records into bytes, collects them in a log and wraps the log into a full flash
 * copy. A record goes through encode, which picks the field widths and GUID form from the log's
 * present state, and then appendRecord stores the bytes and updates that state. The order of
 * additions therefore shapes the bytes: by default a GUID is written out until a whole record has
 * defined it, and later records give only its number. buildDvarCopy lays the header and the
 * collected records over erased space.
 */
#include "image/dvar/dvar_log.h"

#include <algorithm>
#include <cstring>

#include "image/byte_order.h"
#include "image/guid.h"
#include "image/hex_text.h"

namespace image {

namespace {

// Without a width asked for, 0xFF takes 1 byte, 0x100 takes 2 and 0x10000 takes 4. An asked width
// of 0 skips the fit check, since no byte of the value gets stored.
uint8_t widthFor(uint32_t value, std::optional<uint8_t> asked, const char *field) {
  uint8_t width = asked.value_or(value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : 4);
  if (width != 0 && width != 1 && width != 2 && width != 4) {
    throw ImageError(std::string("a DVAR ") + field + " is 1, 2 or 4 bytes wide (or 0 for the invalid code)");
  }
  // Width 4 holds any uint32_t and is left out, as a shift by 32 would be undefined. For 0x1FF at
  // width 1, 0x1FF >> 8 is 1, so it throws.
  if (width != 0 && width < 4 && (value >> (8 * width)) != 0) {
    throw ImageError(std::string("the DVAR ") + field + " " + hexText(value) + " does not fit " +
                     std::to_string(width) + " bytes");
  }
  return width;
}

uint8_t widthCode(uint8_t width) {
  switch (width) {
    case 1: return DVAR_WIDTH_CODE_1;
    case 2: return DVAR_WIDTH_CODE_2;
    case 4: return DVAR_WIDTH_CODE_4;
    default: return DVAR_WIDTH_CODE_INVALID;
  }
}

// Low byte first, each byte complemented: 0x0123 at width 2 becomes DC FE. Width 0 appends
// nothing.
void appendInverted(Bytes &out, uint32_t value, uint8_t width) {
  for (uint8_t i = 0; i < width; i++) out.push_back(static_cast<uint8_t>(~(value >> (8 * i))));
}

// No NUL is added, so the name's length field is what marks its end.
Bytes nameBytes(const DvarRecord &record) {
  Bytes out;
  for (char16_t unit : record.name) {
    if (record.ascii_name) {
      if (unit > 0xFF) throw ImageError("a DVAR name with 8-bit characters cannot hold U+" + hexText(unit, 4));
      out.push_back(static_cast<uint8_t>(unit));
    } else {
      appendLe(out, static_cast<uint16_t>(unit));
    }
  }
  return out;
}

}  // namespace

// Numbers start at 1 and are never removed, so size + 1 is free: with two GUIDs known, a new one
// gets 3. The call reserves nothing; appendRecord does that.
uint32_t DvarLog::guidNumber(const EFI_GUID &guid) const {
  auto found = numbers_.find(guidBytes(guid));
  return found != numbers_.end() ? found->second : static_cast<uint32_t>(numbers_.size() + 1);
}

bool DvarLog::carriesGuid(const DvarRecord &record) const {
  return record.guid_form == DvarGuidForm::kCarry ||
         (record.guid_form == DvarGuidForm::kAuto && !defined_.contains(guidBytes(record.guid)));
}

Bytes DvarLog::encode(const DvarRecord &record) const {
  const bool named = !record.name.empty();
  const bool carry = carriesGuid(record);
  const uint32_t number = record.guid_number.value_or(guidNumber(record.guid));
  const Bytes name = nameBytes(record);
  // One field serves both kinds of record. For a name it counts bytes, not characters: u"AB" gives
  // 4, or 2 with ascii_name.
  const uint32_t id = named ? static_cast<uint32_t>(name.size()) : record.id;
  const uint32_t data_size = static_cast<uint32_t>(record.data.size());

  const uint8_t attributes_width = widthFor(record.attributes, record.widths.attributes, "attributes field");
  const uint8_t number_width = widthFor(number, record.widths.guid_number, "GUID number");
  const uint8_t id_width = widthFor(id, record.widths.id, named ? "name length" : "numeric id");
  const uint8_t size_width = widthFor(data_size, record.widths.data_size, "data size");

  uint8_t flags = record.reserved_flags;
  if (named && record.ascii_name) flags |= DVAR_FLAG_ASCII_NAME;
  if (!named) flags |= DVAR_FLAG_NUMERIC_ID;
  if (carry) flags |= DVAR_FLAG_GUID;
  if (record.flag4) flags |= DVAR_FLAG_4;
  const uint8_t widths = static_cast<uint8_t>(widthCode(attributes_width) << DVAR_WIDTH_SHIFT_ATTRIBUTES |
                                              widthCode(number_width) << DVAR_WIDTH_SHIFT_GUID_NUMBER |
                                              widthCode(id_width) << DVAR_WIDTH_SHIFT_ID |
                                              widthCode(size_width) << DVAR_WIDTH_SHIFT_DATA_SIZE);

  Bytes out;
  // All three header bytes are stored complemented, like the integer fields below; the GUID, name
  // and data go in unchanged.
  DVAR_RECORD_HEADER header = {static_cast<uint8_t>(~record.type), static_cast<uint8_t>(~flags),
                               static_cast<uint8_t>(~widths)};
  append(out, recordBytes(header));
  appendInverted(out, record.attributes, attributes_width);
  appendInverted(out, number, number_width);
  // The GUID sits between its number and the id, so the flag set above must agree with this test
  // or the later fields would be read from the wrong place.
  if (carry) append(out, guidBytes(record.guid));
  appendInverted(out, id, id_width);
  append(out, name);
  appendInverted(out, data_size, size_width);
  append(out, record.data);
  return out;
}

uint32_t DvarLog::appendRecord(const DvarRecord &record, size_t kept) {
  // Encoding comes before the GUID tables change: once the GUID is in defined_, a kAuto record
  // would leave it out. A throw here also leaves the log as it was.
  Bytes bytes = encode(record);
  if (kept > bytes.size())
    throw ImageError("a torn DVAR record keeps at most its " + std::to_string(bytes.size()) + " bytes");
  const uint32_t offset = usedSize();
  const Bytes guid = guidBytes(record.guid);
  // Does nothing when the GUID already has a number. A torn record reserves one too, but its GUID
  // stays undefined, so the next kAuto record writes the GUID again under the same number.
  numbers_.emplace(guid, guidNumber(record.guid));
  // Only a whole record defines its GUID's number for the records after it.
  if (kept == bytes.size() && carriesGuid(record)) defined_.insert(guid);
  records_.insert(records_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kept));
  return offset;
}

// The first encoding only measures the record; nothing changes in between, so appendRecord
// produces the same length and keeps all of it.
uint32_t DvarLog::add(const DvarRecord &record) { return appendRecord(record, encode(record).size()); }

uint32_t DvarLog::appendTorn(const DvarRecord &record, size_t kept) { return appendRecord(record, kept); }

// The bytes are not parsed, so a GUID inside them is neither numbered nor marked as defined.
uint32_t DvarLog::appendRaw(ByteView bytes) {
  const uint32_t offset = usedSize();
  append(records_, bytes);
  return offset;
}

// Includes the store header, which makes record offsets relative to the start of the copy.
uint32_t DvarLog::usedSize() const { return static_cast<uint32_t>(sizeof(DVAR_STORE_HEADER) + records_.size()); }

Bytes buildDvarCopy(const DvarLog &log, const DvarCopyOptions &options) {
  // An exact fit is allowed. As the used size includes the header, this also refuses a copy too
  // small for the header and keeps the writes below in bounds.
  if (log.usedSize() > options.size) {
    throw ImageError("DVAR records of " + std::to_string(log.usedSize()) + " bytes do not fit a copy of " +
                     hexText(options.size));
  }
  Bytes copy = erasedDvarCopy(options.size);
  // The used size is stored complemented, also when the options override it, while the state byte
  // is stored as given.
  DVAR_STORE_HEADER header = {{DVAR_SIGNATURE_0, DVAR_SIGNATURE_1, DVAR_SIGNATURE_2, DVAR_SIGNATURE_3},
                              ~options.used_size.value_or(log.usedSize()),
                              options.state};
  std::memcpy(copy.data(), &header, sizeof(header));
  // Must follow the header copy, which would otherwise put the signature back.
  if (!options.signature)
    std::memset(copy.data() + offsetof(DVAR_STORE_HEADER, Signature), 0xFF, sizeof(header.Signature));
  std::copy(log.records().begin(), log.records().end(), copy.begin() + sizeof(header));
  return copy;
}

Bytes erasedDvarCopy(uint32_t size) { return Bytes(size, 0xFF); }

}  // namespace image
