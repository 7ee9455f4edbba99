#include "image/pe_reader.h"

#include <algorithm>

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

 private:
  ByteView bytes_;
};

void readSections(const Reader &in, PeImage &image, uint64_t table, uint32_t count) {
  in.require(table, uint64_t{count} * kSectionHeaderSize, "section table");
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t at = table + uint64_t{i} * kSectionHeaderSize;
    PeSection section;
    for (int c = 0; c < 8; ++c) {
      char ch = static_cast<char>(in.get<uint8_t>(at + c, "section name"));
      if (ch == '\0') break;
      section.name += ch;
    }
    section.virtual_size = in.get<uint32_t>(at + 8, "section header");
    section.virtual_address = in.get<uint32_t>(at + 12, "section header");
    section.raw_size = in.get<uint32_t>(at + 16, "section header");
    section.raw_offset = in.get<uint32_t>(at + 20, "section header");
    section.characteristics = in.get<uint32_t>(at + 36, "section header");
    section.header_offset = static_cast<uint32_t>(at);
    if (section.raw_size != 0) {
      int64_t mapped = image.mapFileOffset(section.raw_offset);
      if (mapped < 0 || !in.fits(static_cast<uint64_t>(mapped), section.raw_size)) {
        throw ImageError("raw data of section \"" + section.name + "\" (" + hexText(section.raw_offset) + ", " +
                         hexText(section.raw_size) + " bytes) lies outside the image");
      }
    }
    image.sections.push_back(section);
  }
}

PeImage parseTe(const Reader &in) {
  PeImage image;
  image.is_te = true;
  in.require(0, kTeHeaderSize, "TE header");
  image.machine = in.get<uint16_t>(2, "TE header");
  uint8_t count = in.get<uint8_t>(4, "TE header");
  image.subsystem = in.get<uint8_t>(5, "TE header");
  image.stripped_size = in.get<uint16_t>(6, "TE header");
  image.entry_rva = in.get<uint32_t>(8, "TE header");
  image.base_of_code = in.get<uint32_t>(12, "TE header");
  image.image_base = in.get<uint64_t>(16, "TE header");
  image.image_base_offset = 16;
  image.relocations = {in.get<uint32_t>(24, "TE header"), in.get<uint32_t>(28, "TE header")};
  image.debug = {in.get<uint32_t>(32, "TE header"), in.get<uint32_t>(36, "TE header")};
  image.section_alignment = 0x1000;  // TE keeps no alignment; the loader assumes a page
  readSections(in, image, kTeHeaderSize, count);
  return image;
}

PeImage parsePe(const Reader &in, uint32_t pe_offset) {
  PeImage image;
  image.pe_offset = pe_offset;
  if (in.get<uint32_t>(pe_offset, "PE signature") != EFI_IMAGE_NT_SIGNATURE) {
    throw ImageError("no \"PE\" signature at " + hexText(pe_offset));
  }
  const uint64_t file_header = uint64_t{pe_offset} + 4;
  image.machine = in.get<uint16_t>(file_header, "COFF header");
  uint16_t count = in.get<uint16_t>(file_header + 2, "COFF header");
  image.size_of_optional_header = in.get<uint16_t>(file_header + 16, "COFF header");
  image.characteristics = in.get<uint16_t>(file_header + 18, "COFF header");

  const uint64_t optional = file_header + sizeof(EFI_IMAGE_FILE_HEADER);
  image.optional_header_offset = static_cast<uint32_t>(optional);
  in.require(optional, image.size_of_optional_header, "optional header");
  uint16_t magic = in.get<uint16_t>(optional, "optional header");
  if (magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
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
  image.entry_rva = in.get<uint32_t>(optional + 16, "optional header");
  image.base_of_code = in.get<uint32_t>(optional + 20, "optional header");
  if (image.is_pe32_plus) {
    image.image_base_offset = static_cast<uint32_t>(optional + 24);
    image.image_base = in.get<uint64_t>(optional + 24, "optional header");
  } else {
    image.image_base_offset = static_cast<uint32_t>(optional + 28);
    image.image_base = in.get<uint32_t>(optional + 28, "optional header");
  }
  image.section_alignment = in.get<uint32_t>(optional + 32, "optional header");
  image.file_alignment = in.get<uint32_t>(optional + 36, "optional header");
  image.size_of_image = in.get<uint32_t>(optional + 56, "optional header");
  image.size_of_headers = in.get<uint32_t>(optional + 60, "optional header");
  image.subsystem = in.get<uint16_t>(optional + 68, "optional header");
  image.number_of_rva_and_sizes = in.get<uint32_t>(optional + directories_at - 4, "optional header");
  uint64_t directory_bytes = uint64_t{image.number_of_rva_and_sizes} * sizeof(EFI_IMAGE_DATA_DIRECTORY);
  if (directories_at + directory_bytes > image.size_of_optional_header) {
    throw ImageError(std::to_string(image.number_of_rva_and_sizes) +
                     " data directories do not fit the optional header");
  }
  auto directory = [&](uint32_t index) {
    if (image.number_of_rva_and_sizes <= index) return DataDirectory{};
    uint64_t at = optional + directories_at + uint64_t{index} * sizeof(EFI_IMAGE_DATA_DIRECTORY);
    return DataDirectory{in.get<uint32_t>(at, "data directory"), in.get<uint32_t>(at + 4, "data directory")};
  };
  image.relocations = directory(EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC);
  image.debug = directory(EFI_IMAGE_DIRECTORY_ENTRY_DEBUG);
  readSections(in, image, optional + image.size_of_optional_header, count);
  return image;
}

}  // namespace

int64_t PeImage::mapFileOffset(uint32_t pe_file_offset) const {
  return is_te ? int64_t{pe_file_offset} - stripped_size + kTeHeaderSize : int64_t{pe_file_offset};
}

std::optional<uint32_t> PeImage::fileOffsetOf(uint32_t rva, uint32_t length) const {
  const uint64_t end = uint64_t{rva} + length;
  for (const PeSection &section : sections) {
    uint32_t span = section.virtual_size == 0 ? section.raw_size : std::min(section.virtual_size, section.raw_size);
    if (rva >= section.virtual_address && end <= uint64_t{section.virtual_address} + span) {
      int64_t offset = mapFileOffset(section.raw_offset) + (rva - section.virtual_address);
      if (offset >= 0 && offset <= 0xFFFFFFFF) return static_cast<uint32_t>(offset);
    }
  }
  if (!is_te && end <= size_of_headers) return rva;
  return std::nullopt;
}

PeImage parsePeImage(ByteView bytes) {
  Reader in(bytes);
  uint16_t magic = in.get<uint16_t>(0, "image signature");
  if (magic == EFI_TE_IMAGE_HEADER_SIGNATURE) return parseTe(in);
  uint32_t pe_offset = 0;
  if (magic == EFI_IMAGE_DOS_SIGNATURE) pe_offset = in.get<uint32_t>(0x3C, "DOS header e_lfanew");
  PeImage image = parsePe(in, pe_offset);
  // Headers that claim to reach past the file are cut to it: only bytes
  // that exist can be read as header bytes.
  image.size_of_headers = static_cast<uint32_t>(std::min<uint64_t>(image.size_of_headers, bytes.size()));
  return image;
}

std::optional<CodeViewInfo> findCodeView(const PeImage &image, ByteView bytes) {
  if (image.debug.size < kDebugEntrySize) return std::nullopt;
  Reader in(bytes);
  std::optional<uint32_t> directory = image.fileOffsetOf(image.debug.rva, image.debug.size);
  if (!directory) return std::nullopt;
  for (uint32_t i = 0; i < image.debug.size / kDebugEntrySize; ++i) {
    uint64_t entry = *directory + uint64_t{i} * kDebugEntrySize;
    if (in.get<uint32_t>(entry + 12, "debug entry") != EFI_IMAGE_DEBUG_TYPE_CODEVIEW) continue;
    CodeViewInfo info;
    info.entry_offset = static_cast<uint32_t>(entry);
    info.record_size = in.get<uint32_t>(entry + 16, "debug entry");
    info.record_rva = in.get<uint32_t>(entry + 20, "debug entry");
    info.record_offset = in.get<uint32_t>(entry + 24, "debug entry");
    int64_t record = image.mapFileOffset(info.record_offset);
    if (record < 0 || !in.fits(static_cast<uint64_t>(record), info.record_size) || info.record_size < 4) return info;
    ByteView data = bytes.subspan(static_cast<size_t>(record), info.record_size);
    info.signature.assign(reinterpret_cast<const char *>(data.data()), 4);
    size_t path_at = info.signature == "RSDS" ? 24 : info.signature == "NB10" ? 16 : data.size();
    for (size_t p = path_at; p < data.size() && data[p] != 0; ++p) info.path += static_cast<char>(data[p]);
    return info;
  }
  return std::nullopt;
}

}  // namespace image
