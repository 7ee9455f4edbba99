#include "image/nvram/nvram_reader.h"

#include <algorithm>
#include <optional>
#include <string>

#include "image/byte_order.h"
#include "image/guid.h"
#include "image/hex_text.h"
#include "pi_firmware_volume.h"

namespace image {

namespace {

constexpr uint32_t kHeaderSize = sizeof(NVAR_HEADER);

// Fills name, GUID, data and extended-header fields of a record whose
// header and size are already known to lie inside the store, and whether
// the firmware takes it as well-formed.
void decodeBody(ByteView store, NvarRecordView &record) {
  const uint8_t *bytes = store.data() + record.offset;
  const uint64_t room = store.size() - record.offset;
  bool parts_inside = true;
  uint32_t end = record.size;
  if (record.attributes & NVAR_ATTR_EXT_HEADER) {
    uint16_t ext = loadLe<uint16_t>(bytes + record.size - 2);
    if (ext >= NVAR_EXT_MIN_SIZE && ext <= record.size - kHeaderSize) {
      end = record.size - ext;
      record.ext_flags = bytes[end];
      if (*record.ext_flags & NVAR_EXT_CHECKSUM) record.checksum_ok = NvarRecordSum(bytes, record.size) == 0;
    } else {
      parts_inside = false;
    }
  }
  uint32_t at = kHeaderSize;
  if (!record.dataOnly()) {
    if (record.attributes & NVAR_ATTR_INLINE_GUID) {
      if (at + NVAR_GUID_SIZE <= end) record.guid = loadGuid(bytes + at);
      at += NVAR_GUID_SIZE;
    } else if (at < end) {
      record.guid_index = bytes[at];
      // The table lies above every record: an entry in or below this one is damage.
      int64_t entry_distance = int64_t(room) - int64_t{NVAR_GUID_SIZE} - int64_t{NVAR_GUID_SIZE} * *record.guid_index;
      if (entry_distance >= record.size) {
        record.guid = loadGuid(bytes + entry_distance);
      } else {
        parts_inside = false;
      }
      at += NVAR_GUID_INDEX_SIZE;
    } else {
      at += NVAR_GUID_INDEX_SIZE;
    }
    bool ascii = record.attributes & NVAR_ATTR_ASCII_NAME;
    record.encoding = ascii ? NameEncoding::kAscii : NameEncoding::kUcs2;
    uint32_t unit = ascii ? 1 : 2;
    bool terminated = false;
    while (at + unit <= end) {
      char16_t c = ascii ? bytes[at] : loadLe<uint16_t>(bytes + at);
      at += unit;
      if (c == 0) {
        terminated = true;
        break;
      }
      record.name.push_back(c);
    }
    parts_inside &= terminated;
  }
  if (at < end) record.data.assign(bytes + at, bytes + end);
  const bool link_ok = record.next == NVAR_EMPTY_LINK || (record.next >= record.size && record.next <= room);
  const bool checksum_ok = !(record.attributes & NVAR_ATTR_LIVE) || record.checksum_ok.value_or(true);
  record.well_formed = record.has_signature && record.attributes != 0xFF && parts_inside && link_ok && checksum_ok;
}

// The record at an offset, when its size is believable there: what a walk
// or a link would find.
std::optional<NvarRecordView> recordAt(ByteView store, uint64_t offset, std::string *why_not = nullptr) {
  uint64_t room = offset <= store.size() ? store.size() - offset : 0;
  auto refuse = [&](std::string why) -> std::optional<NvarRecordView> {
    if (why_not != nullptr) *why_not = std::move(why);
    return std::nullopt;
  };
  if (room == 0) return refuse("end of the store at " + hexText(offset));
  if (room <= kHeaderSize)
    return refuse(hexText(room) + " bytes left at " + hexText(offset) + ", too few for a record");
  auto header = loadLe<NVAR_HEADER>(store.data() + offset);
  if (header.Size == 0xFFFF) return refuse("erased flash at " + hexText(offset));
  if (header.Size <= kHeaderSize || header.Size > room) {
    return refuse("implausible size " + hexText(header.Size) + " at " + hexText(offset));
  }
  NvarRecordView record;
  record.offset = static_cast<uint32_t>(offset);
  record.size = header.Size;
  record.next = EFI_SIZE24(header.Next);
  record.attributes = header.Attributes;
  record.has_signature = header.Signature == NVAR_SIGNATURE;
  if (record.has_signature) decodeBody(store, record);
  return record;
}

}  // namespace

NvarLogView readNvarLog(ByteView store, uint32_t first_record) {
  NvarLogView log;
  uint64_t offset = first_record;
  while (std::optional<NvarRecordView> record = recordAt(store, offset, &log.end)) {
    offset += record->size;
    log.records.push_back(std::move(*record));
  }
  return log;
}

std::vector<NvarVariableView> readNvarVariables(const NvarLogView &log, ByteView store) {
  std::vector<NvarVariableView> variables;
  for (size_t i = 0; i < log.records.size(); i++) {
    const NvarRecordView &head = log.records[i];
    if (!head.has_signature || head.dataOnly()) continue;
    NvarVariableView variable{.head = i,
                              .name = head.name,
                              .guid = head.guid,
                              .attributes = head.attributes,
                              .data = head.data,
                              .visible = head.well_formed && head.live()};
    // Links only point forward by at least a record's size, so this ends.
    NvarRecordView at = head;
    while (at.well_formed && at.next != NVAR_EMPTY_LINK) {
      std::optional<NvarRecordView> target = recordAt(store, uint64_t{at.offset} + at.next);
      if (!target || !target->well_formed) break;
      at = std::move(*target);
      variable.data = at.data;
      variable.updates++;
    }
    variables.push_back(std::move(variable));
  }
  return variables;
}

NvramCopyView readNvramCopy(ByteView copy) {
  NvramCopyView view;
  if (copy.size() >= sizeof(EFI_FIRMWARE_VOLUME_HEADER)) {
    view.fv_length = loadLe<uint64_t>(copy.data() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength));
    view.has_signature =
        loadLe<uint32_t>(copy.data() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature)) == EFI_FVH_SIGNATURE;
    view.header_length = loadLe<uint16_t>(copy.data() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength));
    uint64_t state_at = uint64_t{view.header_length} + NVRAM_FILE_STATE_OFFSET;
    if (state_at < copy.size()) view.stored_state = copy[state_at];
    // Any length mismatch leaves the state at its default, header invalid, though stored_state is
    // still filled.
    if (view.stored_state && view.fv_length == copy.size()) {
      // Stored 0xF8 becomes 0x07, while an erased 0xFF becomes 0 and is reported as header
      // invalid.
      uint8_t logical = static_cast<uint8_t>(~*view.stored_state);
      view.state = logical == 0 ? EFI_FILE_HEADER_INVALID : logical;
    }
  }
  // Starts at the fixed offset rather than at header_length, so a damaged volume header does not
  // hide the records.
  view.log = readNvarLog(copy, NVRAM_HEADER_SIZE);
  return view;
}

std::string describeNvramState(uint8_t state) {
  static constexpr std::pair<uint8_t, const char *> kBits[] = {
      {EFI_FILE_HEADER_INVALID, "header invalid"},       {EFI_FILE_DELETED, "deleted"},
      {EFI_FILE_MARKED_FOR_UPDATE, "marked for update"}, {EFI_FILE_DATA_VALID, "data valid"},
      {EFI_FILE_HEADER_VALID, "header valid"},           {EFI_FILE_HEADER_CONSTRUCTION, "header construction"},
  };
  std::string text;
  for (auto [bit, name] : kBits) {
    if (!(state & bit)) continue;
    if (!text.empty()) text += ", ";
    text += name;
  }
  // These two bits have no name in the table and are shown as a number.
  if (state & 0xC0) text += std::string(text.empty() ? "" : ", ") + "high bits " + hexText(state & 0xC0);
  return text.empty() ? "erased" : text;
}

}  // namespace image
