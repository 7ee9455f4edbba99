// The log of NVAR records inside an NVRAM store or a default set: head
// records with 8-bit or UCS-2 names, inline GUIDs or GUID indices into the
// table at the end, data-only update chains, extended headers with the
// checksum byte and the authenticated-write bits, deleted records, and raw
// bytes for deliberately damaged logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "efi_types.h"
#include "image/bytes.h"
#include "nvram.h"

namespace image {

enum class NameEncoding { kUcs2, kAscii };

// The largest NVAR record: its Size is 16 bits, and 0xFFFF reads as erased
// flash.
inline constexpr size_t kNvarMaxRecordSize = 0xFFFE;

// The extended header: flags byte, the checksum byte when asked for, any
// padding, and its own length as the last two bytes of the record.
struct NvarExtHeader {
  bool checksum = false;
  // Authenticated-write kind, the UEFI attribute bits 0x10 and 0x20.
  uint8_t auth = 0;
  // Stored length; when absent, just what the flags and checksum need.
  std::optional<uint16_t> stored_size;
  uint16_t padding = 0;  // extra bytes between the checksum byte and the length
};

// What a record carries besides its data. Attribute bits that a field here
// sets are added to extra_attributes.
struct NvarRecordOptions {
  bool runtime = false;
  bool hw_error_record = false;
  std::optional<NvarExtHeader> ext;
  // Programmed over the computed attributes, for damage (e.g. 0xFF).
  std::optional<uint8_t> attributes_override;
  uint8_t extra_attributes = 0;
};

struct NvarVariable {
  std::u16string name;
  EFI_GUID guid{};
  Bytes data;
  NameEncoding encoding = NameEncoding::kUcs2;
  bool inline_guid = false;
  // Stored in place of the index the table gives, for damage.
  std::optional<uint8_t> guid_index;
  NvarRecordOptions options;
};

// The bytes of a variable's head record.
size_t nvarRecordSize(const NvarVariable &variable);

class NvarLog {
 public:
  using RecordId = size_t;

  // Appends a variable's head record. Throws ImageError when a name does not
  // fit its encoding, the GUID table is full or the record exceeds 64 KiB.
  RecordId add(const NvarVariable &variable);
  // Appends a data-only record with newer data for the variable whose chain
  // contains `record`, and links the chain's end to it.
  RecordId update(RecordId record, const Bytes &data, const NvarRecordOptions &options = {});
  // Appends bytes as they are; they count as one record for offsets.
  RecordId appendRaw(const Bytes &bytes);

  // Programs the live bit to 0, as deleting a variable does.
  void markDeleted(RecordId record);
  // Programs a record's Next with any value (links into free space, past the end).
  void setNext(RecordId record, uint32_t next);

  // Offset of a record from the first record.
  uint32_t offsetOf(RecordId record) const;
  // The records back to back.
  const Bytes &records() const { return bytes_; }
  Bytes &mutableRecords() { return bytes_; }
  const std::vector<EFI_GUID> &guidTable() const { return guids_; }
  // Adds a GUID to the table (if new) and returns its index.
  uint8_t guidIndex(const EFI_GUID &guid);

  // A store image of `size` bytes: `header_size` erased bytes (the place of
  // the volume and file headers), the records, erased free space, and the
  // GUID table growing down from the end. Throws when it does not fit.
  Bytes layOut(uint32_t size, uint32_t header_size) const;
  // A default set's data: the records, then the GUID table, nothing between.
  Bytes defaultSet() const;

 private:
  RecordId appendRecord(const Bytes &record);
  uint32_t chainEnd(RecordId record) const;
  Bytes guidTableBytes() const;

  Bytes bytes_;
  std::vector<uint32_t> offsets_;
  std::vector<EFI_GUID> guids_;
};

// Size of each store copy in flash.
inline constexpr uint32_t kNvramCopySize = NVRAM_COPY_SIZE;

// A u16string from ASCII text, for names in tests and tools.
std::u16string ucs2(std::string_view text);
std::string narrow(const std::u16string &text);

}  // namespace image
