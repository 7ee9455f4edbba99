/*
 * Rebuilds a PE file so that file offsets equal RVAs. The parsed image supplies the section list,
 * the range checks run before the output buffer is allocated, and then headers, section data and
 * patched header fields go into zero-filled bytes. Debug entries come last, because they are read
 * and patched through their new position in the output. Failed checks throw ImageError.
 */
#include "image/pe_layout.h"

#include <algorithm>
#include <cstring>

#include "image/byte_order.h"
#include "image/hex_text.h"
#include "image/pe_reader.h"
#include "pe_image.h"

namespace image {

namespace {

// Bytes a section occupies in memory, and so in the new file.
uint32_t memorySize(const PeSection &section) {
  // A zero VirtualSize falls back to the raw size. Otherwise VirtualSize wins: 0x234 with 0x400
  // raw bytes gives 0x234, so the file padding is dropped.
  return section.virtual_size != 0 ? section.virtual_size : section.raw_size;
}

// A section whose raw data is shorter than its VirtualSize fails this test even at the right
// offset, since its zero-filled tail is not in the file.
bool alreadyInPlace(const PeImage &pe) {
  return std::all_of(pe.sections.begin(), pe.sections.end(), [](const PeSection &s) {
    return s.raw_offset == s.virtual_address && s.raw_size >= s.virtual_size;
  });
}

constexpr uint32_t kRawOffsetAt = offsetof(EFI_IMAGE_SECTION_HEADER, PointerToRawData);
constexpr uint32_t kRawSizeAt = offsetof(EFI_IMAGE_SECTION_HEADER, SizeOfRawData);
constexpr uint32_t kFileAlignmentAt = offsetof(EFI_IMAGE_OPTIONAL_HEADER32, FileAlignment);
// One offset serves PE32 and PE32+, so the FileAlignment store needs no branch on the layout.
static_assert(kFileAlignmentAt == offsetof(EFI_IMAGE_OPTIONAL_HEADER64, FileAlignment));
constexpr uint32_t kFileHeaderAt = offsetof(EFI_IMAGE_NT_HEADERS64, FileHeader);
constexpr uint32_t kDebugFileOffsetAt = offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, FileOffset);

}  // namespace

Bytes executeInPlaceLayout(ByteView input) {
  PeImage pe = parsePeImage(input);
  if (pe.is_te) throw ImageError("lay the PE image out before converting it to TE");
  if (alreadyInPlace(pe)) return Bytes(input.begin(), input.end());
  const uint64_t table_end = uint64_t{pe.optional_header_offset} + pe.size_of_optional_header +
                             pe.sections.size() * sizeof(EFI_IMAGE_SECTION_HEADER);
  // Only SizeOfHeaders bytes are copied, and the section headers are patched inside that copy, so
  // the table must lie within it.
  if (pe.size_of_headers < table_end) throw ImageError("SizeOfHeaders does not cover the section table");

  uint64_t end = pe.size_of_headers;
  uint64_t previous_end = pe.size_of_headers;
  // Sections are checked in address order, as the table may list them otherwise; ranges that just
  // touch are allowed. The 64-bit ends keep address plus size from wrapping.
  std::vector<const PeSection *> by_address;
  for (const PeSection &section : pe.sections) by_address.push_back(&section);
  std::sort(by_address.begin(), by_address.end(),
            [](const PeSection *a, const PeSection *b) { return a->virtual_address < b->virtual_address; });
  for (const PeSection *section : by_address) {
    if (section->virtual_address < previous_end) {
      throw ImageError("section \"" + section->name + "\" at RVA " + hexText(section->virtual_address) +
                       " overlaps the headers or the section before it");
    }
    previous_end = uint64_t{section->virtual_address} + memorySize(*section);
    end = std::max(end, previous_end);
  }
  if (end > 0x7FFFFFFF) throw ImageError("image too large to lay out");

  Bytes out(end, 0);
  std::copy_n(input.begin(), pe.size_of_headers, out.begin());
  for (const PeSection &section : pe.sections) {
    uint32_t size = memorySize(section);
    // The shorter of the two sizes is copied: excess raw bytes would spill past the section, and
    // missing ones stay zero from the allocation.
    std::copy_n(input.begin() + section.raw_offset, std::min(section.raw_size, size),
                out.begin() + section.virtual_address);
    storeLe<uint32_t>(out.data() + section.header_offset + kRawOffsetAt, section.virtual_address);
    storeLe<uint32_t>(out.data() + section.header_offset + kRawSizeAt, size);
  }
  storeLe<uint32_t>(out.data() + pe.optional_header_offset + kFileAlignmentAt, pe.section_alignment);
  // The COFF symbol table is not part of the image and does not move.
  uint8_t *file_header = out.data() + pe.pe_offset + kFileHeaderAt;
  storeLe<uint32_t>(file_header + offsetof(EFI_IMAGE_FILE_HEADER, PointerToSymbolTable), 0);
  storeLe<uint32_t>(file_header + offsetof(EFI_IMAGE_FILE_HEADER, NumberOfSymbols), 0);

  // Debug records follow their section; records outside every section go
  // at the end, still unmapped.
  std::optional<uint32_t> directory = pe.fileOffsetOf(pe.debug.rva, pe.debug.size);
  if (directory && pe.debug.size >= sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY)) {
    uint32_t new_directory = pe.debug.rva;  // file offsets now equal RVAs
    for (uint32_t i = 0; i < pe.debug.size / sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY); ++i) {
      const size_t entry_at = new_directory + i * sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY);
      auto entry = loadLe<EFI_IMAGE_DEBUG_DIRECTORY_ENTRY>(out.data() + entry_at);
      uint32_t size = entry.SizeOfData;
      uint32_t offset = entry.FileOffset;
      if (entry.RVA != 0) {
        storeLe<uint32_t>(out.data() + entry_at + kDebugFileOffsetAt, entry.RVA);
      } else if (offset != 0 && uint64_t{offset} + size <= input.size()) {
        // Appending can reallocate the buffer, so entries are addressed through out.data() each
        // time and not by a kept pointer. An output of 0x3001 bytes puts the record at 0x3004.
        size_t at = alignUp(out.size(), 4);
        out.resize(at);
        out.insert(out.end(), input.begin() + offset, input.begin() + offset + size);
        storeLe<uint32_t>(out.data() + entry_at + kDebugFileOffsetAt, static_cast<uint32_t>(at));
      }
    }
  }
  return out;
}

}  // namespace image
