// Readers of flash images, volumes, files and sections. They never throw
// on corrupt input and never read outside the bytes given: what cannot be
// read is reported in the `error(s)` fields and the walk stops where the
// firmware's walk would stop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "efi_types.h"
#include "image/bytes.h"
#include "pi_firmware_volume.h"

namespace image {

struct VolumeInfo;

struct ReadOptions {
  // Decodes a compression section of a type other than 0; nullopt when the
  // type is unknown or the data does not decode.
  std::function<std::optional<Bytes>(uint8_t type, ByteView encoded, uint32_t uncompressed_length)> decompress;
  // Decodes a GUID-defined section that needs processing (the whole
  // section is passed); nullopt when unknown.
  std::function<std::optional<Bytes>(const EFI_GUID &definition, ByteView section)> extract_guided;
  // Encapsulations and volumes nested deeper than this are reported, not
  // read: the bound the firmware's section search keeps.
  unsigned max_depth = PEI_MAX_SECTION_NESTING;
};

struct SectionInfo {
  uint32_t offset = 0;  // from the start of its stream
  uint8_t type = 0;
  uint32_t size = 0;               // Size field, header included
  Bytes data{};                    // payload after the section's own headers
  std::optional<EFI_GUID> guid{};  // SectionDefinitionGuid or SubTypeGuid
  uint16_t data_offset = 0;        // GUID-defined
  uint16_t guid_attributes = 0;    // GUID-defined
  uint8_t compression_type = 0;
  uint32_t uncompressed_length = 0;
  std::string text{};                   // user-interface name, or the depex disassembled
  std::vector<SectionInfo> children{};  // sections of an expanded encapsulation
  // An encapsulation the firmware would expand through a PPI: a
  // compression section whose contents were read, or a GUID-defined one
  // that ReadOptions::extract_guided decoded. GUID-defined sections that
  // need no processing are read without being expanded.
  bool expanded = false;
  std::vector<VolumeInfo> volumes;  // the volume of an FV image section (VolumeInfo is incomplete here)
  std::string error{};              // why this section, or its contents, could not be read
};

struct FileInfo {
  uint64_t offset = 0;  // from the volume base
  EFI_GUID name{};
  uint8_t type = 0;
  uint8_t attributes = 0;
  uint8_t state_byte = 0;  // as stored
  uint8_t state = 0;       // highest set bit of the logical state, 0 if none
  uint32_t size = 0;       // Size field
  bool header_checksum_ok = false;
  bool data_checksum_ok = false;
  std::vector<SectionInfo> sections{};  // files of types that hold sections
  std::string error{};                  // a non-empty error ends the volume's file list
};

struct VolumeInfo {
  uint64_t offset = 0;  // within the bytes searched
  EFI_GUID file_system{};
  uint64_t length = 0;
  uint32_t attributes = 0;
  uint16_t header_length = 0;
  // Where the file walk starts, by the firmware's rule: after the extended
  // header when there is one, else at HeaderLength. The volume's length
  // when no file can lie in it.
  uint64_t first_file = 0;
  bool signature_ok = false;
  // The header checksum is tested only over a HeaderLength that lies in
  // the header and the volume; checksum_ok is false when it was not.
  bool checksum_tested = false;
  bool checksum_ok = false;
  bool erase_polarity = false;
  std::optional<EFI_GUID> name{};
  std::vector<EFI_FV_BLOCK_MAP_ENTRY> block_map{};
  std::vector<FileInfo> files{};
  std::vector<std::string> errors{};
  // Oddities the firmware reads past: the files are listed all the same.
  std::vector<std::string> warnings{};
};

// Reads the volume at the start of `bytes`.
VolumeInfo readVolume(ByteView bytes, const ReadOptions &options = {});
std::vector<SectionInfo> readSections(ByteView stream, const ReadOptions &options = {});
// Volumes found by their "_FVH" signature at 8-byte aligned offsets,
// skipping the inside of each volume found.
std::vector<VolumeInfo> findVolumes(ByteView flash, const ReadOptions &options = {});

// Logical state of a stored state byte: highest set bit after inversion
// for erase polarity 1, 0 when no bit is set.
uint8_t decodeFileState(uint8_t stored, bool erase_polarity);

// Depth-first search, into encapsulations and not into nested volumes.
const SectionInfo *findSection(const std::vector<SectionInfo> &sections, uint8_t type);
// The section the firmware's FfsFindSectionData finds: depth first, and
// the search ends inside the first encapsulation the firmware expands,
// whatever it finds there. Compression sections expand only once the
// decompress PPI is installed (after memory); GUID-defined ones when an
// extraction PPI handles them, which extract_guided stands for.
const SectionInfo *findSectionAsFirmware(const std::vector<SectionInfo> &sections, uint8_t type,
                                         bool decompress_installed);
const FileInfo *findFile(const VolumeInfo &volume, const EFI_GUID &name);

// Short names for output: "PEIM", "PE32", "DATA_VALID"; "0xNN" when unknown.
std::string fileTypeName(uint8_t type);
std::string sectionTypeName(uint8_t type);
std::string fileStateName(uint8_t state);

}  // namespace image
