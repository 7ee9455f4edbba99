// The DVAR store as a later boot phase leaves it in flash: records of every
// type and flag with their complemented fields and width codes, GUID
// numbers defined once and reused, copies A and B with their header states,
// and damaged tails (raw bytes, a record cut short) for tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "dvar_store.h"
#include "efi_types.h"
#include "image/bytes.h"
#include "image/dvar/dvar_copies.h"  // where the copies built here go

namespace image {

// Size of one copy on this board.
inline constexpr uint32_t kDvarCopySize = DVAR_COPY_SIZE;

// How a record names its GUID.
enum class DvarGuidForm {
  kAuto,        // the GUID itself until the store has defined its number, then the number alone
  kCarry,       // the GUID itself, defining the number again
  kNumberOnly,  // the number alone, even before any record defines it
};

// Field widths in bytes (1, 2 or 4; 0 stores the invalid width code 3).
// A width not given is the smallest that holds the value.
struct DvarWidths {
  std::optional<uint8_t> attributes, guid_number, id, data_size;
};

struct DvarRecord {
  EFI_GUID guid{};
  uint32_t id = 0;      // numeric id, for records without a name
  std::u16string name;  // a named record when not empty
  bool ascii_name = false;
  Bytes data;  // empty data makes an invalid record
  uint8_t type = DVAR_RECORD_CURRENT;
  uint32_t attributes = 0;
  bool flag4 = false;
  uint8_t reserved_flags = 0;  // bits of DVAR_FLAGS_RESERVED, for damage
  DvarGuidForm guid_form = DvarGuidForm::kAuto;
  std::optional<uint32_t> guid_number;  // stored instead of the GUID's own number
  DvarWidths widths;
};

class DvarLog {
 public:
  // Appends a record and returns its offset in the copy. Throws ImageError
  // when a value does not fit the width asked for or a name its encoding.
  uint32_t add(const DvarRecord &record);
  // Appends bytes as they are; returns their offset.
  uint32_t appendRaw(ByteView bytes);
  // Appends only the first `kept` bytes of a record, as a write cut short
  // by a power loss leaves it (the rest of the record stays erased).
  uint32_t appendTorn(const DvarRecord &record, size_t kept);

  // The record as `add` would store it now.
  Bytes encode(const DvarRecord &record) const;

  // The number the store gives a GUID: the one it already has, else the next free one.
  uint32_t guidNumber(const EFI_GUID &guid) const;

  // Offset just past the last record.
  uint32_t usedSize() const;
  const Bytes &records() const { return records_; }

 private:
  uint32_t appendRecord(const DvarRecord &record, size_t kept);
  bool carriesGuid(const DvarRecord &record) const;

  Bytes records_;
  std::map<Bytes, uint32_t> numbers_;  // by the GUID's stored bytes
  std::set<Bytes> defined_;            // GUIDs whose number a whole record has defined
};

struct DvarCopyOptions {
  uint8_t state = DVAR_STATE_ACTIVE;
  uint32_t size = kDvarCopySize;
  std::optional<uint32_t> used_size;  // stored instead of the store's own
  bool signature = true;              // false leaves the signature erased
};

// A copy of `options.size` bytes: the header, the records, erased space.
// Throws ImageError when the records do not fit.
Bytes buildDvarCopy(const DvarLog &log, const DvarCopyOptions &options = {});

// A copy never written: every byte 0xFF.
Bytes erasedDvarCopy(uint32_t size = kDvarCopySize);

}  // namespace image
