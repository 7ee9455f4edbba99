/*
 * Builds encoded FFS files from FfsFile descriptions and patches encoded ones in place. encodeFile
 * fills the header first and computes its checksum last, because that sum covers the other fields;
 * the store functions keep the same order for files whose size or body changes later.
 */
#include "image/ffs_file.h"

#include "image/byte_order.h"
#include "image/guid.h"
#include "image/section.h"

namespace image {

namespace {

constexpr size_t kChecksumHeaderAt = offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck.Header);
constexpr size_t kChecksumFileAt = offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck.File);
constexpr size_t kSizeAt = offsetof(EFI_FFS_FILE_HEADER, Size);
constexpr size_t kStateAt = offsetof(EFI_FFS_FILE_HEADER, State);

}  // namespace

// Leaves out State and the data checksum, so either may change later without a new header
// checksum. The view must reach at least the stored checksum byte, which is read whatever the
// length.
uint8_t fileHeaderChecksum(ByteView header) {
  uint8_t sum = 0;
  for (size_t i = 0; i < kFileHeaderSize && i < header.size(); ++i) {
    if (i == kChecksumFileAt || i == kStateAt) continue;
    sum = static_cast<uint8_t>(sum + header[i]);
  }
  // The stored header checksum byte is part of the sum: remove it so the
  // result is the value that makes the sum 0.
  sum = static_cast<uint8_t>(sum - header[kChecksumHeaderAt]);
  return static_cast<uint8_t>(-sum);
}

// A byte sum of 0x35 gives 0xCB, as both add up to 0x100. Empty data gives 0.
uint8_t fileDataChecksum(ByteView data) {
  uint8_t sum = 0;
  for (uint8_t byte : data) sum = static_cast<uint8_t>(sum + byte);
  return static_cast<uint8_t>(-sum);
}

Bytes encodeFile(const FfsFile &file, bool erase_polarity) {
  uint64_t size = uint64_t{kFileHeaderSize} + file.body.size();
  if (size > kMaxFileSize) {
    throw ImageError("file " + formatGuid(file.name) + " would be " + std::to_string(size) +
                     " bytes; large files are not supported");
  }
  EFI_FFS_FILE_HEADER header{};
  header.Name = file.name;
  header.Type = file.type;
  header.Attributes = file.attributes;
  // The header checksum is taken after this, so a zero size still comes with a matching checksum
  // and is the only damage.
  store24(header.Size, file.damage == FileDamage::kZeroSize ? 0 : static_cast<uint32_t>(size));
  if (file.attributes & FFS_ATTRIB_CHECKSUM) {
    header.IntegrityCheck.File = fileDataChecksum(file.body);
    if (file.damage == FileDamage::kBadDataChecksum) ++header.IntegrityCheck.File;
  } else {
    header.IntegrityCheck.File = FFS_FIXED_CHECKSUM;
  }
  // kStateDataValid, 0x07, is stored as 0xF8 under erase polarity 1.
  header.State = erase_polarity ? static_cast<uint8_t>(~file.state) : file.state;
  Bytes out = recordBytes(header);
  out[kChecksumHeaderAt] = fileHeaderChecksum(out);
  // Damage is applied after the sum, which would otherwise make up for it.
  if (file.damage == FileDamage::kBadHeaderChecksum) ++out[kChecksumHeaderAt];
  append(out, file.body);
  return out;
}

void storeFileSize(std::span<uint8_t> file, uint32_t size) {
  store24(file.data() + kSizeAt, size);
  // The sum covers Size, so it must follow the store above.
  file[kChecksumHeaderAt] = fileHeaderChecksum(file);
}

void storeFileDataChecksum(std::span<uint8_t> file) {
  file[kChecksumFileAt] = fileDataChecksum(ByteView(file).subspan(kFileHeaderSize));
}

FfsFile aprioriFile(const std::vector<EFI_GUID> &peims) {
  Bytes list;
  for (const EFI_GUID &guid : peims) append(list, guidBytes(guid));
  return FfsFile{.name = PEI_APRIORI_FILE_NAME_GUID, .type = EFI_FV_FILETYPE_FREEFORM, .body = rawSection(list)};
}

FfsFile padFile(uint32_t size, bool erase_polarity) {
  // Exactly 24 gives a header with an empty body.
  if (size < kFileHeaderSize) throw ImageError("a pad file needs at least 24 bytes");
  return FfsFile{
      .name = {}, .type = EFI_FV_FILETYPE_FFS_PAD, .body = Bytes(size - kFileHeaderSize, erase_polarity ? 0xFF : 0x00)};
}

}  // namespace image
