// FFS files: header, checksums, states and deliberately broken variants.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "efi_types.h"
#include "image/bytes.h"
#include "pi_firmware_volume.h"

namespace image {

// Logical state bytes as a file moves through its life. Under erase
// polarity 1 the stored byte is the inverse.
inline constexpr uint8_t kStateHeaderConstruction = EFI_FILE_HEADER_CONSTRUCTION;
inline constexpr uint8_t kStateHeaderValid = kStateHeaderConstruction | EFI_FILE_HEADER_VALID;
inline constexpr uint8_t kStateDataValid = kStateHeaderValid | EFI_FILE_DATA_VALID;
inline constexpr uint8_t kStateMarkedForUpdate = kStateDataValid | EFI_FILE_MARKED_FOR_UPDATE;
inline constexpr uint8_t kStateDeleted = kStateDataValid | EFI_FILE_DELETED;
inline constexpr uint8_t kStateHeaderInvalid = kStateHeaderValid | EFI_FILE_HEADER_INVALID;

inline constexpr uint32_t kFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER);
inline constexpr uint32_t kMaxFileSize = 0xFFFFFF;

enum class FileDamage {
  kNone,
  kBadHeaderChecksum,  // header checksum off by one
  kBadDataChecksum,    // data checksum off by one (with FFS_ATTRIB_CHECKSUM)
  kSizePastVolume,     // Size field reaches 8 bytes past the end of the volume
  kZeroSize,           // Size field 0; the bytes are still laid out
};

struct FfsFile {
  EFI_GUID name{};
  uint8_t type = EFI_FV_FILETYPE_FREEFORM;
  // FFS_ATTRIB_CHECKSUM asks for a data checksum; without it Checksum.File
  // holds FFS_FIXED_CHECKSUM.
  uint8_t attributes = 0;
  uint8_t state = kStateDataValid;
  Bytes body{};  // usually a section stream
  // When not 0 (a power of two), the volume builder places the file so that
  // the base of its first PE32 or TE image is aligned to it: a pad file
  // before it and, if needed, an empty RAW section at the start of the body.
  uint32_t image_alignment = 0;
  // Rebase the file's PE32/TE images when the volume is built for a flash
  // address. Off: the images keep the base they were linked for.
  bool rebase = true;
  FileDamage damage = FileDamage::kNone;
};

// Encodes one file: header with checksums, state stored for the polarity,
// then the body. kSizePastVolume needs a volume and is applied by
// buildVolume; here it is treated as kNone.
Bytes encodeFile(const FfsFile &file, bool erase_polarity);

// Header checksum over the 24 header bytes, State and Checksum.File taken as 0.
uint8_t fileHeaderChecksum(ByteView header);
// Value that makes the data bytes sum to 0.
uint8_t fileDataChecksum(ByteView data);

// Rewrite fields of an encoded file (header and body) in place: the Size
// field with the header checksum that goes with it, and the data checksum
// over the body.
void storeFileSize(std::span<uint8_t> file, uint32_t size);
void storeFileDataChecksum(std::span<uint8_t> file);

// The PEI a priori file: FREEFORM, PEI_APRIORI_FILE_NAME_GUID, one RAW
// section holding the GUIDs in dispatch order.
FfsFile aprioriFile(const std::vector<EFI_GUID> &peims);
// A pad file of the given total size (at least 24), body of erased bytes.
FfsFile padFile(uint32_t size, bool erase_polarity);

}  // namespace image
