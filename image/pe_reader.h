// Bounds-checked parsing of PE32, PE32+ and TE images.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/bytes.h"

namespace image {

struct PeSection {
  std::string name;
  uint32_t virtual_size = 0;
  uint32_t virtual_address = 0;
  uint32_t raw_size = 0;
  uint32_t raw_offset = 0;  // PointerToRawData as stored (PE file offset, also in TE)
  uint32_t characteristics = 0;
  uint32_t header_offset = 0;  // where this section header lies in the file
};

struct DataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

struct PeImage {
  bool is_te = false;
  bool is_pe32_plus = false;  // optional header layout (PE only)
  uint32_t pe_offset = 0;     // "PE" signature: e_lfanew, or 0 without "MZ"
  uint32_t optional_header_offset = 0;
  uint16_t size_of_optional_header = 0;
  uint16_t machine = 0;
  uint16_t subsystem = 0;
  uint16_t characteristics = 0;    // COFF Characteristics (PE only)
  uint64_t image_base = 0;         // the address RVA 0 is linked for
  uint32_t image_base_offset = 0;  // file offset of the ImageBase field
  uint32_t entry_rva = 0;
  uint32_t base_of_code = 0;
  uint32_t size_of_image = 0;    // PE only
  uint32_t size_of_headers = 0;  // PE only
  uint32_t section_alignment = 0;
  uint32_t file_alignment = 0;
  uint32_t number_of_rva_and_sizes = 0;
  uint16_t stripped_size = 0;  // TE only
  DataDirectory relocations;
  DataDirectory debug;
  std::vector<PeSection> sections;

  // File offset holding an RVA (TE mapping applied), when some section's
  // raw data or the headers hold it. `length` bytes must fit.
  std::optional<uint32_t> fileOffsetOf(uint32_t rva, uint32_t length = 1) const;
  // File offset of a PE file offset as found in section headers: itself for
  // PE, moved by StrippedSize - 40 for TE.
  int64_t mapFileOffset(uint32_t pe_file_offset) const;
};

// Throws ImageError for anything that is not a well-formed image within
// the given bytes.
PeImage parsePeImage(ByteView bytes);

struct CodeViewInfo {
  uint32_t entry_offset = 0;   // file offset of the debug directory entry
  uint32_t entry_rva = 0;      // where the entry lies in the loaded image
  uint32_t record_rva = 0;     // AddressOfRawData
  uint32_t record_offset = 0;  // PointerToRawData
  uint32_t record_size = 0;
  std::string signature;  // "RSDS" or "NB10"
  std::string path;       // PDB path, when the record holds one
  Bytes identity;         // an RSDS record's GUID and age, shared by the image and its debug file
};

// The first CodeView entry of the debug directory, if any.
std::optional<CodeViewInfo> findCodeView(const PeImage &image, ByteView bytes);

}  // namespace image
