// What the data store did in a boot, read back through its own PPI and
// HOBs: the CMOS verdict, the CMOS bytes that changed, the items written,
// and the error log's slots.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "efi_types.h"
#include "image/bytes.h"
#include "pei_services.h"

namespace peisim {

using CmosBytes = std::array<uint8_t, 256>;

enum class CmosVerdict {
  kNotChecked,         // no context, no flash area or no CMOS banks: nothing decided
  kTrusted,            // item 2 said the contents are good
  kDefaultsRequested,  // a reload at an earlier boot left item 2 at 0x5A: defaults mode, CMOS kept
  kReloaded,           // reloaded from the built-in defaults in this boot: defaults mode
};

struct CmosChange {
  uint8_t offset;  // in bank order: 0x80 and up is the upper bank
  uint8_t before, after;
  std::vector<uint32_t> keys;  // data-store items mapped there
};

struct WrittenItem {
  uint32_t key;
  EFI_GUID ns;
  uint16_t flags;
  uint32_t capacity;
  image::Bytes data;
};

struct ErrorLogSlot {
  uint32_t key;
  std::optional<uint8_t> first, second;  // nullopt: not found
};

// What the firmware reads of the DVAR copy it opened: a copy B without a
// header is read too, up to the copy's end, so the records its walk finds
// are the truth, not the header.
enum class DvarHeader {
  kNone,      // no "DVAR" signature
  kActive,    // the used size sets the walk's limit
  kRetiring,  // as active
  kInactive,  // a signature with another state: the copy's end is the limit
};

struct DvarCopyState {
  uint64_t address = 0;  // 0 for an empty store
  uint32_t limit = 0;    // where the walk stops at the latest
  DvarHeader header = DvarHeader::kNone;
  uint8_t state = 0;    // the header's state byte, as stored
  bool erased = false;  // no header, and every byte up to the limit 0xFF
  // The valid records the walk reads before it stops; nullopt when the
  // copy does not lie in readable memory.
  std::optional<size_t> records;
  uint32_t records_end = 0;  // the offset just past the last of them
};

struct DataStoreSummary {
  bool installed = false;
  bool context = false;
  DvarCopyState dvar;
  CmosVerdict verdict = CmosVerdict::kNotChecked;
  std::optional<uint8_t> check_before, check_after;  // item 2
  bool defaults_mode = false;
  std::vector<CmosChange> cmos_changes;
  std::vector<WrittenItem> written;  // the current copy of each item
  size_t superseded = 0;             // older copies of grown items
  std::vector<ErrorLogSlot> slots;
  std::optional<image::Bytes> overflow;
};

// Reads the store as the services see it now. `cmos_before` is the chip's
// contents before the store ran; `reload_reported` whether its reload code
// was reported.
DataStoreSummary inspectDataStore(const EFI_PEI_SERVICES **services, const CmosBytes &cmos_before,
                                  const CmosBytes &cmos_after, bool reload_reported);

std::string describe(CmosVerdict verdict);
std::string describe(DvarHeader header);

}  // namespace peisim
