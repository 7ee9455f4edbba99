/*
 * Turns the raw bytes of a store back into records, variables and a header state. One pass steps
 * from record to record by their sizes and decodes the body of those with the signature; a second
 * pass works only on that result, joining each named record with the updates its links lead to.
 * Damage shows up as empty optional fields or as the text that tells why the walk ended, so
 * callers must check those before using a value.
 */
#include "image/nvram/nvram_reader.h"

#include <algorithm>

#include "image/byte_order.h"
#include "image/guid.h"
#include "image/hex_text.h"
#include "pi_firmware_volume.h"

namespace image {

namespace {

constexpr uint32_t kHeaderSize = sizeof(NVAR_HEADER);

// Fills name, GUID, data and extended-header fields of a record whose
// header and size are already known to lie inside the store.
void decodeBody(ByteView store, NvarRecordView &record) {
  const uint8_t *bytes = store.data() + record.offset;
  uint32_t end = record.size;
  if (record.attributes & NVAR_ATTR_EXT_HEADER) {
    uint16_t ext = loadLe<uint16_t>(bytes + record.size - 2);
    // The length is the record's last two bytes and must leave the header intact. If it is out of
    // range, ext_flags stays empty and those bytes count as part of the body.
    if (ext >= NVAR_EXT_MIN_SIZE && ext <= record.size - kHeaderSize) {
      end = record.size - ext;
      record.ext_flags = bytes[end];
      if (*record.ext_flags & NVAR_EXT_CHECKSUM) record.checksum_ok = NvarRecordSum(bytes, record.size) == 0;
    }
  }
  uint32_t at = kHeaderSize;
  if (!record.dataOnly()) {
    if (record.attributes & NVAR_ATTR_INLINE_GUID) {
      // If the GUID does not fit, the position still moves past the end, so name and data stay
      // empty.
      if (at + NVAR_GUID_SIZE <= end) record.guid = loadGuid(bytes + at);
      at += NVAR_GUID_SIZE;
    } else if (at < end) {
      record.guid_index = bytes[at];
      // Index 0 is the last entry of the store. With a store of 0x20 bytes, index 1 ends at 0x10
      // and is read from 0, index 2 ends at 0 and is refused, and index 3 wraps to a huge value
      // that the upper bound refuses.
      uint64_t entry_end = store.size() - uint64_t{NVAR_GUID_SIZE} * *record.guid_index;
      if (entry_end >= NVAR_GUID_SIZE && entry_end <= store.size()) {
        record.guid = loadGuid(store.data() + entry_end - NVAR_GUID_SIZE);
      }
      at += NVAR_GUID_INDEX_SIZE;
    }
    bool ascii = record.attributes & NVAR_ATTR_ASCII_NAME;
    record.encoding = ascii ? NameEncoding::kAscii : NameEncoding::kUcs2;
    uint32_t unit = ascii ? 1 : 2;
    // A name without a terminator stops at the end of the body; a single byte left over from a
    // UCS-2 name then becomes data.
    while (at + unit <= end) {
      char16_t c = ascii ? bytes[at] : loadLe<uint16_t>(bytes + at);
      at += unit;
      if (c == 0) break;
      record.name.push_back(c);
    }
  }
  if (at < end) record.data.assign(bytes + at, bytes + end);
}

}  // namespace

NvarLogView readNvarLog(ByteView store, uint32_t first_record) {
  NvarLogView log;
  uint64_t offset = first_record;
  for (;;) {
    uint64_t room = offset <= store.size() ? store.size() - offset : 0;
    if (room == 0) {
      log.end = "end of the store at " + hexText(offset);
      return log;
    }
    if (room <= kHeaderSize) {
      log.end = hexText(room) + " bytes left at " + hexText(offset) + ", too few for a record";
      return log;
    }
    const uint8_t *bytes = store.data() + offset;
    auto header = loadLe<NVAR_HEADER>(bytes);
    uint16_t size = header.Size;
    // Tested before the plausibility check so that free space is reported as the normal end of the
    // log.
    if (size == 0xFFFF) {
      log.end = "erased flash at " + hexText(offset);
      return log;
    }
    // The lower bound guarantees that every step moves forward, and the upper bound keeps all
    // reads in decodeBody inside the store.
    if (size <= kHeaderSize || size > room) {
      log.end = "implausible size " + hexText(size) + " at " + hexText(offset);
      return log;
    }
    NvarRecordView record;
    record.offset = static_cast<uint32_t>(offset);
    record.size = size;
    record.next = EFI_SIZE24(header.Next);
    record.attributes = header.Attributes;
    record.has_signature = header.Signature == NVAR_SIGNATURE;
    // Records without the signature are still listed and stepped over by their size, with only the
    // header fields filled.
    if (record.has_signature) decodeBody(store, record);
    log.records.push_back(std::move(record));
    offset += size;
  }
}

std::vector<NvarVariableView> readNvarVariables(const NvarLogView &log) {
  std::vector<NvarVariableView> variables;
  for (size_t i = 0; i < log.records.size(); i++) {
    const NvarRecordView &head = log.records[i];
    // Updates are reached only through their head, so a data-only record that no chain leads to is
    // not reported.
    if (!head.has_signature || head.dataOnly()) continue;
    NvarVariableView variable{
        .head = i, .name = head.name, .guid = head.guid, .attributes = head.attributes, .data = head.data};
    size_t at = i;
    // Links only point forward, so the chain ends within the log.
    while (log.records[at].next != NVAR_EMPTY_LINK) {
      uint64_t target = uint64_t{log.records[at].offset} + log.records[at].next;
      auto found = std::find_if(log.records.begin() + static_cast<std::ptrdiff_t>(at) + 1, log.records.end(),
                                [&](const NvarRecordView &r) { return r.offset == target; });
      // A link to no later record start, or to one without the signature, ends the chain and keeps
      // the data found so far. A head with {10, 0} and one update with {5, 0} gives {5, 0} and a
      // count of 1.
      if (found == log.records.end() || !found->has_signature) break;
      at = static_cast<size_t>(found - log.records.begin());
      variable.data = found->data;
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
