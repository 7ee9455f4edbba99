// Reads NVRAM store copies and default sets back, for inspection. The
// reader never throws on damaged input: it walks records while their sizes
// are believable and says where and why it stopped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "efi_types.h"
#include "image/bytes.h"
#include "image/nvram/nvar_log.h"
#include "pi_firmware_volume.h"

namespace image {

struct NvarRecordView {
  uint32_t offset = 0;  // from the start of the store image
  uint16_t size = 0;
  uint32_t next = NVAR_EMPTY_LINK;
  uint8_t attributes = 0;
  // False for a plausible-sized stretch without the NVAR signature.
  bool has_signature = false;
  std::optional<EFI_GUID> guid;  // named records whose GUID lies in the store
  std::optional<uint8_t> guid_index;
  std::u16string name;
  NameEncoding encoding = NameEncoding::kUcs2;
  std::optional<uint8_t> ext_flags;
  std::optional<bool> checksum_ok;  // with NVAR_EXT_CHECKSUM
  Bytes data;                       // this record's own data
  // As the firmware's walks take it: every part inside the record (the
  // extended header, a terminated name, a GUID table entry above it), a
  // link forward inside the store, and the checksum a live record asks for.
  // Only such records are found, followed in a chain and listed.
  bool well_formed = false;

  bool live() const { return (attributes & NVAR_ATTR_LIVE) != 0; }
  bool dataOnly() const { return (attributes & NVAR_ATTR_DATA_ONLY) != 0; }
};

struct NvarLogView {
  std::vector<NvarRecordView> records;
  std::string end;  // why the walk stopped
};

// Walks the records of a store image from first_record on; the GUID table
// is the last bytes of the image.
NvarLogView readNvarLog(ByteView store, uint32_t first_record);

// A named record with the data at the end of its update chain.
struct NvarVariableView {
  size_t head = 0;  // index into NvarLogView::records
  std::u16string name;
  std::optional<EFI_GUID> guid;
  uint8_t attributes = 0;
  Bytes data;
  size_t updates = 0;  // chain members followed
  // A well-formed live head: the firmware's lookups and enumeration see it.
  bool visible = false;
};

// Every named record, deleted and malformed ones included, with its current
// data: the chain is followed, as the firmware follows it, while each link
// leads to a well-formed record, wherever in the store that lies. `store`
// is the image the log was read from.
std::vector<NvarVariableView> readNvarVariables(const NvarLogView &log, ByteView store);

struct NvramCopyView {
  bool has_signature = false;  // "_FVH"
  uint64_t fv_length = 0;
  uint16_t header_length = 0;
  std::optional<uint8_t> stored_state;  // the State byte as stored
  // Logical state as the firmware reads it: complemented, and
  // EFI_FILE_HEADER_INVALID for a wrong length, a zero state or no file header.
  uint8_t state = EFI_FILE_HEADER_INVALID;
  NvarLogView log;
};

NvramCopyView readNvramCopy(ByteView copy);

// "data valid", "marked for update, data valid", "header invalid", ...
std::string describeNvramState(uint8_t state);

}  // namespace image
