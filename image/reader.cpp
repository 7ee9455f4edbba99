#include "image/reader.h"

#include <algorithm>
#include <cstring>

#include "image/byte_order.h"
#include "image/depex.h"
#include "image/ffs_file.h"
#include "image/guid.h"
#include "image/hex_text.h"
#include "image/section_walk.h"
#include "image/volume.h"

namespace image {

namespace {

constexpr uint32_t kSectionHeader = sizeof(EFI_COMMON_SECTION_HEADER);

// Declared early because sections and volumes can contain each other.
std::vector<SectionInfo> readStream(ByteView stream, const ReadOptions &options, unsigned depth, std::string &error);
VolumeInfo readVolumeAt(ByteView bytes, const ReadOptions &options, unsigned depth);

// Reads the children of an encapsulation from its expanded stream.
void expand(SectionInfo &section, ByteView stream, const ReadOptions &options, unsigned depth) {
  // With max_depth 2, encapsulations at depth 0 and 1 are expanded and one at depth 2 is only
  // reported, which also stops input that unpacks into ever deeper layers.
  if (depth >= options.max_depth) {
    section.error = "encapsulations nested deeper than " + std::to_string(options.max_depth);
    return;
  }
  std::string error;
  section.children = readStream(stream, options, depth + 1, error);
  // Assigned only when set, so that an error readOne noted earlier, such as a length mismatch, is
  // not wiped by a walk without errors.
  if (!error.empty()) section.error = error;
}

// Expansions the firmware makes through a PPI.
void expandAsPpi(SectionInfo &section, ByteView stream, const ReadOptions &options, unsigned depth) {
  section.expanded = depth < options.max_depth;
  expand(section, stream, options, depth);
}

std::string ucs2Text(ByteView data) {
  std::string text;
  // Each step needs both bytes of a unit, so an odd last byte is ignored. The bytes 41 00 E9 00 00
  // 00 give "A?": the zero unit ends the text.
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    uint16_t c = loadLe<uint16_t>(data.data() + i);
    if (c == 0) break;
    text += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return text;
}

SectionInfo readOne(ByteView whole, uint32_t offset, uint8_t type, const ReadOptions &options, unsigned depth) {
  SectionInfo section;
  section.offset = offset;
  section.type = type;
  section.size = static_cast<uint32_t>(whole.size());
  ByteView body = whole.subspan(kSectionHeader);
  switch (type) {
    case EFI_SECTION_COMPRESSION: {
      if (whole.size() < sizeof(EFI_COMPRESSION_SECTION)) {
        section.error = "compression section too short for its header";
        break;
      }
      auto header = loadLe<EFI_COMPRESSION_SECTION>(whole.data());
      section.uncompressed_length = header.UncompressedLength;
      section.compression_type = header.CompressionType;
      ByteView encoded = whole.subspan(sizeof(header));
      section.data.assign(encoded.begin(), encoded.end());
      if (section.compression_type == EFI_NOT_COMPRESSED) {
        if (section.uncompressed_length != encoded.size()) {
          section.error = "uncompressed length " + std::to_string(section.uncompressed_length) + " but " +
                          std::to_string(encoded.size()) + " bytes stored";
        }
        expandAsPpi(section, encoded, options, depth);
      } else if (std::optional<Bytes> decoded =
                     options.decompress
                         ? options.decompress(section.compression_type, encoded, section.uncompressed_length)
                         : std::nullopt) {
        expandAsPpi(section, *decoded, options, depth);
      } else {
        section.error = "compression type " + std::to_string(section.compression_type) + " not decoded";
      }
      break;
    }
    case EFI_SECTION_GUID_DEFINED: {
      if (whole.size() < sizeof(EFI_GUID_DEFINED_SECTION)) {
        section.error = "GUID-defined section too short for its header";
        break;
      }
      auto header = loadLe<EFI_GUID_DEFINED_SECTION>(whole.data());
      section.guid = header.SectionDefinitionGuid;
      section.data_offset = header.DataOffset;
      section.guid_attributes = header.Attributes;
      if (section.data_offset < sizeof(EFI_GUID_DEFINED_SECTION) || section.data_offset > whole.size()) {
        section.error = "DataOffset " + hexText(section.data_offset) + " lies outside the section";
        break;
      }
      ByteView data = whole.subspan(section.data_offset);
      section.data.assign(data.begin(), data.end());
      // An extraction PPI expands whatever it handles, whether or not the
      // section says it needs processing.
      if (std::optional<Bytes> decoded =
              options.extract_guided ? options.extract_guided(*section.guid, whole) : std::nullopt) {
        expandAsPpi(section, *decoded, options, depth);
      } else if (!(section.guid_attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED)) {
        expand(section, data, options, depth);
      } else {
        section.error = "needs processing by " + formatGuid(*section.guid);
      }
      break;
    }
    case EFI_SECTION_FREEFORM_SUBTYPE_GUID:
      if (whole.size() < sizeof(EFI_FREEFORM_SUBTYPE_GUID_SECTION)) {
        section.error = "freeform subtype section too short for its GUID";
        break;
      }
      section.guid = loadLe<EFI_FREEFORM_SUBTYPE_GUID_SECTION>(whole.data()).SubTypeGuid;
      section.data.assign(whole.begin() + sizeof(EFI_FREEFORM_SUBTYPE_GUID_SECTION), whole.end());
      break;
    case EFI_SECTION_FIRMWARE_VOLUME_IMAGE:
      section.data.assign(body.begin(), body.end());
      if (depth >= options.max_depth) {
        section.error = "volumes nested deeper than " + std::to_string(options.max_depth);
      } else {
        section.volumes.push_back(readVolumeAt(body, options, depth + 1));
      }
      break;
    case EFI_SECTION_USER_INTERFACE:
      section.data.assign(body.begin(), body.end());
      section.text = ucs2Text(body);
      break;
    case EFI_SECTION_PEI_DEPEX:
    case EFI_SECTION_DXE_DEPEX:
      section.data.assign(body.begin(), body.end());
      section.text = disassembleDepex(body);
      break;
    default: section.data.assign(body.begin(), body.end()); break;
  }
  return section;
}

std::vector<SectionInfo> readStream(ByteView stream, const ReadOptions &options, unsigned depth, std::string &error) {
  std::vector<SectionInfo> sections;
  // Offsets are relative to this stream, so for a decoded section they count within the decoded
  // bytes and not within the flash.
  error = walkSections(stream, [&](uint32_t offset, uint8_t type, uint32_t size) {
    sections.push_back(readOne(stream.subspan(offset, size), offset, type, options, depth));
  });
  return sections;
}

bool allErased(ByteView bytes, uint8_t erased) {
  for (uint8_t b : bytes) {
    if (b != erased) return false;
  }
  return true;
}

// The firmware's first-file rule. HeaderLength places the first file only
// when there is no extended header; an extended header that does not fit,
// or that is shorter than itself, leaves no room for files, and so does a
// first file inside the fixed part of the volume header.
bool findFirstFile(VolumeInfo &volume, ByteView bytes) {
  uint64_t offset = volume.header_length;
  uint16_t ext = loadLe<uint16_t>(bytes.data() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset));
  if (ext != 0) {
    if (uint64_t{ext} + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) > bytes.size()) {
      volume.errors.push_back("extended header at " + hexText(ext) + " lies outside the volume");
      return false;
    }
    auto ext_header = loadLe<EFI_FIRMWARE_VOLUME_EXT_HEADER>(bytes.data() + ext);
    if (ext_header.ExtHeaderSize < sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER)) {
      volume.errors.push_back("extended header size " + hexText(ext_header.ExtHeaderSize) +
                              " is smaller than the extended header");
      return false;
    }
    offset = uint64_t{ext} + ext_header.ExtHeaderSize;
  }
  if (offset < offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap)) {
    volume.errors.push_back("first file at " + hexText(offset) + " would lie inside the volume header");
    return false;
  }
  volume.first_file = offset;
  return true;
}

void readFiles(VolumeInfo &volume, ByteView bytes, const ReadOptions &options, unsigned depth) {
  const uint8_t erased = volume.erase_polarity ? 0xFF : 0x00;
  volume.first_file = volume.length;
  if (!findFirstFile(volume, bytes)) return;
  uint64_t offset = volume.first_file;
  // The file walk, as the core does it: stop where it would stop.
  while (offset + kFileHeaderSize < bytes.size()) {
    ByteView header_bytes = bytes.subspan(offset, kFileHeaderSize);
    if (allErased(header_bytes, erased)) return;  // free space: the normal end
    auto header = loadLe<EFI_FFS_FILE_HEADER>(header_bytes.data());
    FileInfo file;
    file.offset = offset;
    file.name = header.Name;
    file.type = header.Type;
    file.attributes = header.Attributes;
    file.size = EFI_SIZE24(header.Size);
    file.state_byte = header.State;
    file.state = decodeFileState(file.state_byte, volume.erase_polarity);
    file.header_checksum_ok = fileHeaderChecksum(header_bytes) == header.IntegrityCheck.Header;

    const bool valid = file.state == EFI_FILE_DATA_VALID || file.state == EFI_FILE_MARKED_FOR_UPDATE;
    if (file.state == EFI_FILE_HEADER_INVALID) {
      volume.files.push_back(file);
      offset += kFileHeaderSize;
      continue;
    }
    if (!valid && file.state != EFI_FILE_DELETED) {
      file.error = "state " + hexText(file.state_byte, 2) + " (" + fileStateName(file.state) + ") ends the file list";
      volume.files.push_back(file);
      return;
    }
    if (valid && !file.header_checksum_ok) {
      file.error = "header checksum wrong: the file list ends here";
      volume.files.push_back(file);
      return;
    }
    if (file.size < kFileHeaderSize) {
      file.error = "size " + hexText(file.size) + " is smaller than the file header";
      volume.files.push_back(file);
      return;
    }
    if (file.size > bytes.size() - offset) {
      file.error = "size " + hexText(file.size) + " runs past the end of the volume";
      volume.files.push_back(file);
      return;
    }
    ByteView body = bytes.subspan(offset + kFileHeaderSize, file.size - kFileHeaderSize);
    file.data_checksum_ok = (file.attributes & FFS_ATTRIB_CHECKSUM)
                                ? fileDataChecksum(body) == header.IntegrityCheck.File
                                : header.IntegrityCheck.File == FFS_FIXED_CHECKSUM;
    if (valid && fileHoldsSections(file.type)) {
      std::string error;
      file.sections = readStream(body, options, depth, error);
      if (!error.empty()) file.sections.push_back(SectionInfo{.offset = 0, .error = error});
    }
    volume.files.push_back(std::move(file));
    // The size is rounded, not the end: a walk that starts unaligned after
    // an extended header stays unaligned, as the firmware's does.
    offset += alignUp(volume.files.back().size, 8);
  }
}

VolumeInfo readVolumeAt(ByteView bytes, const ReadOptions &options, unsigned depth) {
  VolumeInfo volume;
  if (bytes.size() < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) {
    volume.errors.push_back("too short for a volume header");
    return volume;
  }
  EFI_FIRMWARE_VOLUME_HEADER header;
  std::memcpy(&header, bytes.data(), sizeof(header));
  volume.file_system = header.FileSystemGuid;
  volume.length = header.FvLength;
  volume.attributes = header.Attributes;
  volume.header_length = header.HeaderLength;
  volume.erase_polarity = (header.Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
  volume.signature_ok = header.Signature == EFI_FVH_SIGNATURE;
  if (!volume.signature_ok) {
    volume.errors.push_back("no \"_FVH\" signature");
    return volume;
  }
  // HeaderLength bounds the checksum and the block map; the walk does not
  // depend on it when an extended header places the first file.
  const uint16_t header_length = header.HeaderLength;
  if (header_length % 2 != 0) volume.warnings.push_back("header length " + hexText(header_length) + " is odd");
  if (header_length < sizeof(EFI_FIRMWARE_VOLUME_HEADER) || header_length > bytes.size()) {
    volume.warnings.push_back("header length " + hexText(header_length) +
                              " is out of range: the header checksum is not tested");
  } else {
    volume.checksum_tested = true;
    volume.checksum_ok = volumeHeaderChecksum(bytes.first(header_length)) == header.Checksum;
    if (!volume.checksum_ok) volume.errors.push_back("header checksum wrong");
  }
  constexpr size_t kEntrySize = sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  const uint64_t map_end = std::min<uint64_t>(header_length, bytes.size());
  for (uint64_t at = offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap); at + kEntrySize <= map_end; at += kEntrySize) {
    auto entry = loadLe<EFI_FV_BLOCK_MAP_ENTRY>(bytes.data() + at);
    if (entry.NumBlocks == 0 && entry.Length == 0) break;
    volume.block_map.push_back(entry);
  }
  // The name, as the firmware reports it, comes from any extended header
  // that lies inside the volume, even one too short for files behind it.
  const uint64_t in_volume = std::min<uint64_t>(header.FvLength, bytes.size());
  if (header.ExtHeaderOffset != 0 && header.ExtHeaderOffset + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) <= in_volume) {
    volume.name = loadLe<EFI_FIRMWARE_VOLUME_EXT_HEADER>(bytes.data() + header.ExtHeaderOffset).FvName;
  }
  ByteView contents = bytes;
  if (header.FvLength < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) {
    volume.errors.push_back("FvLength " + hexText(header.FvLength) + " is shorter than the header");
    return volume;
  }
  if (header.FvLength < header_length) {
    volume.warnings.push_back("FvLength " + hexText(header.FvLength) + " is shorter than the header length " +
                              hexText(header_length));
  }
  if (header.FvLength > bytes.size()) {
    volume.errors.push_back("FvLength " + hexText(header.FvLength) + " runs past the " + hexText(bytes.size()) +
                            " bytes available");
  } else {
    contents = bytes.first(static_cast<size_t>(header.FvLength));
  }
  readFiles(volume, contents, options, depth);
  return volume;
}

}  // namespace

// Each stage of a file's life sets a higher bit, so the highest set bit is the current state. With
// erase polarity set, stored 0xF8 inverts to 0x07, whose highest bit 0x04 is DATA_VALID. Returns 0
// when no bit is set.
uint8_t decodeFileState(uint8_t stored, bool erase_polarity) {
  uint8_t logical = erase_polarity ? static_cast<uint8_t>(~stored) : stored;
  for (uint8_t bit = 0x80; bit != 0; bit >>= 1) {
    if (logical & bit) return bit;
  }
  return 0;
}

VolumeInfo readVolume(ByteView bytes, const ReadOptions &options) { return readVolumeAt(bytes, options, 0); }

std::vector<SectionInfo> readSections(ByteView stream, const ReadOptions &options) {
  std::string error;
  std::vector<SectionInfo> sections = readStream(stream, options, 0, error);
  if (!error.empty()) sections.push_back(SectionInfo{.offset = 0, .error = error});
  return sections;
}

std::vector<VolumeInfo> findVolumes(ByteView flash, const ReadOptions &options) {
  std::vector<VolumeInfo> volumes;
  constexpr size_t kSignatureAt = offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature);
  // Volumes are looked for at multiples of 8 only, and the condition leaves room for a full
  // header, so the signature load stays in bounds.
  for (size_t offset = 0; offset + sizeof(EFI_FIRMWARE_VOLUME_HEADER) <= flash.size(); offset += 8) {
    if (loadLe<uint32_t>(flash.data() + offset + kSignatureAt) != EFI_FVH_SIGNATURE) continue;
    VolumeInfo volume = readVolume(flash.subspan(offset), options);
    volume.offset = offset;
    uint64_t length = volume.length;
    volumes.push_back(std::move(volume));
    // A believable length lets the search skip what the volume holds; a
    // volume nested in a file is then not reported twice.
    if (length >= sizeof(EFI_FIRMWARE_VOLUME_HEADER) && length <= flash.size() - offset) {
      // The loop itself adds the last 8. A volume of 0x10000 bytes at 0 leaves offset at 0xFFF8,
      // and the next test is at 0x10000.
      offset += alignUp(length, 8) - 8;
    }
  }
  return volumes;
}

// Searches depth first, so a match inside an encapsulation comes before a later sibling. Volumes
// held by a section are not searched. The pointer refers into `sections`.
const SectionInfo *findSection(const std::vector<SectionInfo> &sections, uint8_t type) {
  for (const SectionInfo &section : sections) {
    if (section.size != 0 && section.type == type) return &section;  // size 0: a walk error
    if (const SectionInfo *inner = findSection(section.children, type)) return inner;
  }
  return nullptr;
}

const SectionInfo *findSectionAsFirmware(const std::vector<SectionInfo> &sections, uint8_t type,
                                         bool decompress_installed) {
  for (const SectionInfo &section : sections) {
    if (section.size == 0) break;  // where the walk stopped
    if (section.type == type) return &section;
    bool expands = section.expanded && (section.type != EFI_SECTION_COMPRESSION || decompress_installed);
    if (expands) return findSectionAsFirmware(section.children, type, decompress_installed);
  }
  return nullptr;
}

// Looks only at the volume's own files, not at nested volumes; the first match in list order wins.
const FileInfo *findFile(const VolumeInfo &volume, const EFI_GUID &name) {
  for (const FileInfo &file : volume.files) {
    if (sameGuid(file.name, name)) return &file;
  }
  return nullptr;
}

std::string fileTypeName(uint8_t type) {
  switch (type) {
    case EFI_FV_FILETYPE_RAW: return "RAW";
    case EFI_FV_FILETYPE_FREEFORM: return "FREEFORM";
    case EFI_FV_FILETYPE_SECURITY_CORE: return "SECURITY_CORE";
    case EFI_FV_FILETYPE_PEI_CORE: return "PEI_CORE";
    case EFI_FV_FILETYPE_DXE_CORE: return "DXE_CORE";
    case EFI_FV_FILETYPE_PEIM: return "PEIM";
    case EFI_FV_FILETYPE_DRIVER: return "DRIVER";
    case EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER: return "COMBINED_PEIM_DRIVER";
    case EFI_FV_FILETYPE_APPLICATION: return "APPLICATION";
    case EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE: return "FIRMWARE_VOLUME_IMAGE";
    case EFI_FV_FILETYPE_FFS_PAD: return "FFS_PAD";
    default: return hexText(type, 2);
  }
}

std::string sectionTypeName(uint8_t type) {
  switch (type) {
    case EFI_SECTION_COMPRESSION: return "COMPRESSION";
    case EFI_SECTION_GUID_DEFINED: return "GUID_DEFINED";
    case EFI_SECTION_DISPOSABLE: return "DISPOSABLE";
    case EFI_SECTION_PE32: return "PE32";
    case EFI_SECTION_PIC: return "PIC";
    case EFI_SECTION_TE: return "TE";
    case EFI_SECTION_DXE_DEPEX: return "DXE_DEPEX";
    case EFI_SECTION_VERSION: return "VERSION";
    case EFI_SECTION_USER_INTERFACE: return "USER_INTERFACE";
    case EFI_SECTION_COMPATIBILITY16: return "COMPATIBILITY16";
    case EFI_SECTION_FIRMWARE_VOLUME_IMAGE: return "FIRMWARE_VOLUME_IMAGE";
    case EFI_SECTION_FREEFORM_SUBTYPE_GUID: return "FREEFORM_SUBTYPE_GUID";
    case EFI_SECTION_RAW: return "RAW";
    case EFI_SECTION_PEI_DEPEX: return "PEI_DEPEX";
    default: return hexText(type, 2);
  }
}

// Expects the decoded state from decodeFileState, not the stored byte, which may be inverted.
std::string fileStateName(uint8_t state) {
  switch (state) {
    case 0: return "NONE";
    case EFI_FILE_HEADER_CONSTRUCTION: return "HEADER_CONSTRUCTION";
    case EFI_FILE_HEADER_VALID: return "HEADER_VALID";
    case EFI_FILE_DATA_VALID: return "DATA_VALID";
    case EFI_FILE_MARKED_FOR_UPDATE: return "MARKED_FOR_UPDATE";
    case EFI_FILE_DELETED: return "DELETED";
    case EFI_FILE_HEADER_INVALID: return "HEADER_INVALID";
    default: return hexText(state, 2);
  }
}

}  // namespace image
