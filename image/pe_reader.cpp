#include "image/pe_reader.h"

#include <algorithm>
#include <cstring>

#include "image/byte_order.h"
#include "image/hex_text.h"
#include "pe_image.h"

namespace image {

namespace {

constexpr uint32_t kTeHeaderSize = sizeof(EFI_TE_IMAGE_HEADER);
constexpr uint32_t kSectionHeaderSize = sizeof(EFI_IMAGE_SECTION_HEADER);
constexpr uint32_t kDebugEntrySize = sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY);

// Bounds-checked view of the image bytes: every read names what it reads.
class Reader {
 public:
  explicit Reader(ByteView bytes) : bytes_(bytes) {}

  bool fits(uint64_t offset, uint64_t length) const {
    // Subtracting after the first test avoids the overflow that offset + length could have. In a
    // 100-byte image, 4 bytes at 96 fit and 5 do not; zero bytes at 100 fit.
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  void require(uint64_t offset, uint64_t length, const char *what) const {
    if (!fits(offset, length)) {
      throw ImageError(std::string(what) + " at " + hexText(offset) + " (" + std::to_string(length) +
                       " bytes) lies outside the " + std::to_string(bytes_.size()) + "-byte image");
    }
  }
  template <typename T>
  T get(uint64_t offset, const char *what) const {
    require(offset, sizeof(T), what);
    return loadLe<T>(bytes_.data() + offset);
  }
  // The first `length` bytes of a record, the rest zero.
  template <typename T>
  T getPrefix(uint64_t offset, size_t length, const char *what) const {
    require(offset, length, what);
    // T{} zeroes the part past `length`, which must not exceed sizeof(T) or the copy would overrun
    // the record.
    T record{};
    std::memcpy(&record, bytes_.data() + offset, length);
    return record;
  }

 private:
  ByteView bytes_;
};

void readSections(const Reader &in, PeImage &image, uint64_t table, uint32_t count) {
  in.require(table, uint64_t{count} * kSectionHeaderSize, "section table");
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t at = table + uint64_t{i} * kSectionHeaderSize;
    auto header = in.get<EFI_IMAGE_SECTION_HEADER>(at, "section header");
    PeSection section;
    // A name that fills the whole array has no terminator, so the array's end stops the loop too.
    for (uint8_t c : header.Name) {
      if (c == '\0') break;
      section.name += static_cast<char>(c);
    }
    section.virtual_size = header.VirtualSize;
    section.virtual_address = header.VirtualAddress;
    section.raw_size = header.SizeOfRawData;
    section.raw_offset = header.PointerToRawData;
    section.characteristics = header.Characteristics;
    section.header_offset = static_cast<uint32_t>(at);
    if (section.raw_size != 0) {
      // A TE image can map an offset below the file's start, so the sign is tested before the cast
      // to unsigned.
      int64_t mapped = image.mapFileOffset(section.raw_offset);
      if (mapped < 0 || !in.fits(static_cast<uint64_t>(mapped), section.raw_size)) {
        throw ImageError("raw data of section \"" + section.name + "\" (" + hexText(section.raw_offset) + ", " +
                         hexText(section.raw_size) + " bytes) lies outside the image");
      }
    }
    image.sections.push_back(section);
  }
}

DataDirectory directoryOf(const EFI_IMAGE_DATA_DIRECTORY &directory) {
  return {directory.VirtualAddress, directory.Size};
}

// The fields a TE header shares with both optional-header layouts.
template <typename Header>
void readEntryAndBase(const Header &header, uint64_t image_base_offset, PeImage &image) {
  image.subsystem = header.Subsystem;
  image.entry_rva = header.AddressOfEntryPoint;
  image.base_of_code = header.BaseOfCode;
  image.image_base = header.ImageBase;
  image.image_base_offset = static_cast<uint32_t>(image_base_offset);
}

// The fields before the data directories, which both layouts have.
template <typename OptionalHeader>
void readOptionalHeader(const Reader &in, uint64_t optional, PeImage &image) {
  // Stops before DataDirectory because the structure's directory array has a fixed size, while a
  // file may hold fewer entries; parsePe reads the entries it needs one by one.
  auto header = in.getPrefix<OptionalHeader>(optional, offsetof(OptionalHeader, DataDirectory), "optional header");
  readEntryAndBase(header, optional + offsetof(OptionalHeader, ImageBase), image);
  image.section_alignment = header.SectionAlignment;
  image.file_alignment = header.FileAlignment;
  image.size_of_image = header.SizeOfImage;
  image.size_of_headers = header.SizeOfHeaders;
  image.number_of_rva_and_sizes = header.NumberOfRvaAndSizes;
}

PeImage parseTe(const Reader &in) {
  PeImage image;
  image.is_te = true;
  auto te = in.get<EFI_TE_IMAGE_HEADER>(0, "TE header");
  readEntryAndBase(te, offsetof(EFI_TE_IMAGE_HEADER, ImageBase), image);
  image.machine = te.Machine;
  image.stripped_size = te.StrippedSize;
  image.relocations = directoryOf(te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC]);
  image.debug = directoryOf(te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG]);
  image.section_alignment = 0x1000;  // TE keeps no alignment; the loader assumes a page
  // The section table directly follows the TE header, with no optional header between.
  readSections(in, image, kTeHeaderSize, te.NumberOfSections);
  return image;
}

PeImage parsePe(const Reader &in, uint32_t pe_offset) {
  PeImage image;
  image.pe_offset = pe_offset;
  if (in.get<uint32_t>(pe_offset, "PE signature") != EFI_IMAGE_NT_SIGNATURE) {
    throw ImageError("no \"PE\" signature at " + hexText(pe_offset));
  }
  const uint64_t file_header = uint64_t{pe_offset} + offsetof(EFI_IMAGE_NT_HEADERS64, FileHeader);
  auto coff = in.get<EFI_IMAGE_FILE_HEADER>(file_header, "COFF header");
  image.machine = coff.Machine;
  image.size_of_optional_header = coff.SizeOfOptionalHeader;
  image.characteristics = coff.Characteristics;

  const uint64_t optional = file_header + sizeof(EFI_IMAGE_FILE_HEADER);
  image.optional_header_offset = static_cast<uint32_t>(optional);
  in.require(optional, image.size_of_optional_header, "optional header");
  uint16_t magic = in.get<uint16_t>(optional, "optional header");
  // As the loader reads it: the machine decides the layout, and only other
  // machines go by the magic.
  if (image.machine == IMAGE_FILE_MACHINE_I386 || image.machine == IMAGE_FILE_MACHINE_X64) {
    image.is_pe32_plus = image.machine == IMAGE_FILE_MACHINE_X64;
  } else if (magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    image.is_pe32_plus = false;
  } else if (magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    image.is_pe32_plus = true;
  } else {
    throw ImageError("optional header magic " + hexText(magic, 4) + " is neither PE32 nor PE32+");
  }
  const uint32_t directories_at = image.is_pe32_plus ? offsetof(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory)
                                                     : offsetof(EFI_IMAGE_OPTIONAL_HEADER32, DataDirectory);
  if (image.size_of_optional_header < directories_at) {
    throw ImageError("optional header of " + std::to_string(image.size_of_optional_header) + " bytes is too short");
  }
  if (image.is_pe32_plus) {
    readOptionalHeader<EFI_IMAGE_OPTIONAL_HEADER64>(in, optional, image);
  } else {
    readOptionalHeader<EFI_IMAGE_OPTIONAL_HEADER32>(in, optional, image);
  }
  uint64_t directory_bytes = uint64_t{image.number_of_rva_and_sizes} * sizeof(EFI_IMAGE_DATA_DIRECTORY);
  if (directories_at + directory_bytes > image.size_of_optional_header) {
    throw ImageError(std::to_string(image.number_of_rva_and_sizes) +
                     " data directories do not fit the optional header");
  }
  auto directory = [&](uint32_t index) {
    if (image.number_of_rva_and_sizes <= index) return DataDirectory{};
    uint64_t at = optional + directories_at + uint64_t{index} * sizeof(EFI_IMAGE_DATA_DIRECTORY);
    return directoryOf(in.get<EFI_IMAGE_DATA_DIRECTORY>(at, "data directory"));
  };
  image.relocations = directory(EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC);
  image.debug = directory(EFI_IMAGE_DIRECTORY_ENTRY_DEBUG);
  readSections(in, image, optional + image.size_of_optional_header, coff.NumberOfSections);
  return image;
}

}  // namespace

int64_t PeImage::mapFileOffset(uint32_t pe_file_offset) const {
  // Stored offsets still count the headers cut from a TE file. With StrippedSize 0x1B8, offset
  // 0x400 becomes 0x400 - 0x1B8 + 0x28 = 0x270. The result can be negative, which callers must
  // test.
  return is_te ? int64_t{pe_file_offset} - stripped_size + kTeHeaderSize : int64_t{pe_file_offset};
}

std::optional<uint32_t> PeImage::fileOffsetOf(uint32_t rva, uint32_t length) const {
  const uint64_t end = uint64_t{rva} + length;
  for (const PeSection &section : sections) {
    // Only bytes both mapped and stored count: with VirtualSize 0x300 and raw size 0x200, the last
    // 0x100 bytes exist only in memory and have no file offset.
    uint32_t span = section.virtual_size == 0 ? section.raw_size : std::min(section.virtual_size, section.raw_size);
    if (rva >= section.virtual_address && end <= uint64_t{section.virtual_address} + span) {
      int64_t offset = mapFileOffset(section.raw_offset) + (rva - section.virtual_address);
      if (offset >= 0 && offset <= 0xFFFFFFFF) return static_cast<uint32_t>(offset);
    }
  }
  // Headers are mapped at RVA 0, so offset and RVA agree there. A TE image has no SizeOfHeaders to
  // test against.
  if (!is_te && end <= size_of_headers) return rva;
  return std::nullopt;
}

PeImage parsePeImage(ByteView bytes) {
  Reader in(bytes);
  uint16_t magic = in.get<uint16_t>(0, "image signature");
  if (magic == EFI_TE_IMAGE_HEADER_SIGNATURE) return parseTe(in);
  uint32_t pe_offset = 0;
  if (magic == EFI_IMAGE_DOS_SIGNATURE) {
    pe_offset = in.get<uint32_t>(offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew), "DOS header e_lfanew");
  }
  PeImage image = parsePe(in, pe_offset);
  // Headers that claim to reach past the file are cut to it: only bytes
  // that exist can be read as header bytes.
  image.size_of_headers = static_cast<uint32_t>(std::min<uint64_t>(image.size_of_headers, bytes.size()));
  return image;
}

namespace {

// Where the loader finds the debug directory: in the first section whose
// memory holds its RVA, at that section's raw data; none at file offset 0.
std::optional<uint64_t> debugDirectoryOffset(const PeImage &image) {
  for (const PeSection &section : image.sections) {
    if (image.debug.rva < section.virtual_address ||
        image.debug.rva >= uint64_t{section.virtual_address} + section.virtual_size) {
      continue;
    }
    int64_t raw = image.mapFileOffset(section.raw_offset);
    if (raw < 0) return std::nullopt;
    uint64_t offset = static_cast<uint64_t>(raw) + (image.debug.rva - section.virtual_address);
    if (offset == 0) return std::nullopt;
    return offset;
  }
  return std::nullopt;
}

}  // namespace

std::optional<CodeViewInfo> findCodeView(const PeImage &image, ByteView bytes) {
  if (image.debug.size < kDebugEntrySize) return std::nullopt;
  Reader in(bytes);
  std::optional<uint64_t> directory = debugDirectoryOffset(image);
  if (!directory) return std::nullopt;
  for (uint32_t i = 0; i < image.debug.size / kDebugEntrySize; ++i) {
    uint64_t at = *directory + uint64_t{i} * kDebugEntrySize;
    auto entry = in.get<EFI_IMAGE_DEBUG_DIRECTORY_ENTRY>(at, "debug entry");
    if (entry.Type != EFI_IMAGE_DEBUG_TYPE_CODEVIEW) continue;
    // The loader keeps the entry by its RVA, 0 meaning none: an entry at
    // RVA 0, in the image's headers, is no CodeView entry to it.
    if (image.debug.rva + i * kDebugEntrySize == 0) return std::nullopt;
    CodeViewInfo info;
    info.entry_offset = static_cast<uint32_t>(at);
    info.entry_rva = image.debug.rva + i * kDebugEntrySize;
    info.record_size = entry.SizeOfData;
    info.record_rva = entry.RVA;
    info.record_offset = entry.FileOffset;
    int64_t record = image.mapFileOffset(info.record_offset);
    if (record < 0 || !in.fits(static_cast<uint64_t>(record), info.record_size) || info.record_size < 4) return info;
    ByteView data = bytes.subspan(static_cast<size_t>(record), info.record_size);
    info.signature.assign(reinterpret_cast<const char *>(data.data()), 4);
    if (info.signature == "RSDS" && data.size() >= sizeof(CODEVIEW_RSDS_HEADER)) {
      info.identity.assign(data.begin() + offsetof(CODEVIEW_RSDS_HEADER, Guid),
                           data.begin() + sizeof(CODEVIEW_RSDS_HEADER));
    }
    size_t path_at = info.signature == "RSDS"   ? sizeof(CODEVIEW_RSDS_HEADER)
                     : info.signature == "NB10" ? sizeof(CODEVIEW_NB10_HEADER)
                                                : data.size();
    for (size_t p = path_at; p < data.size() && data[p] != 0; ++p) info.path += static_cast<char>(data[p]);
    return info;
  }
  return std::nullopt;
}

}  // namespace image
