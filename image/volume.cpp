/*
 * Lays out a firmware volume in two passes. The first walks the requested files in order, finds
 * each one's offset, adds pad files where an image needs alignment, rebases images and encodes the
 * file. The second fixes the volume length, fills a buffer with the erased value and writes the
 * header, its checksum, the optional extended header and the placed files into it. Within the
 * first pass the order matters: rebasing needs the final offset, and encoding needs the final
 * body.
 */
#include "image/volume.h"

#include <cstring>

#include "image/byte_order.h"
#include "image/guid.h"
#include "image/hex_text.h"
#include "image/pe_reader.h"
#include "image/section.h"
#include "image/section_walk.h"
#include "image/volume_rebase.h"
#include "pe_image.h"

namespace image {

namespace {

// The header structure already contains one block map entry; the second one added here is the
// terminator.
constexpr uint32_t kHeaderLength = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY);
// The extended header follows the block map 4 bytes later, so that the
// first file, which the core expects right after it, is 8-byte aligned.
constexpr uint32_t kExtHeaderOffset = kHeaderLength + 4;
constexpr uint32_t kExtHeaderSize = sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER);
// In numbers: 72 + 4 = 76 for the offset, and 76 + 20 = 96 for the first file.
static_assert((kExtHeaderOffset + kExtHeaderSize) % 8 == 0);

// Offset, within the file, of the address the first image's RVA 0 lies at;
// nullopt when the body holds no PE32/TE section.
std::optional<int64_t> imageBaseOffset(const Bytes &body) {
  std::optional<int64_t> found;
  walkSections(body, [&](uint32_t offset, uint8_t type, uint32_t size) {
    // The walk cannot be stopped from here, so later sections are passed over once an image is
    // found.
    if (found || (type != EFI_SECTION_PE32 && type != EFI_SECTION_TE)) return;
    int64_t data = int64_t{kFileHeaderSize} + offset + 4;
    if (type == EFI_SECTION_TE) {
      PeImage te = parsePeImage(ByteView(body).subspan(offset + 4, size - 4));
      // RVA 0 of a TE image lies where the stripped headers would have begun, often before the
      // file itself. With data at 28 and 376 bytes stripped: 28 - 376 + 40 = -308, hence the
      // signed type.
      data = data - te.stripped_size + sizeof(EFI_TE_IMAGE_HEADER);
    }
    found = data;
  });
  return found;
}

// The % operator keeps the sign of its left side: -308 % 8 is -4, which becomes 4 here.
int64_t positiveModulo(int64_t value, int64_t modulus) { return ((value % modulus) + modulus) % modulus; }

struct Placed {
  uint64_t offset;
  Bytes bytes;
  const FfsFile *requested;  // null for pad files the builder added
};

}  // namespace

uint32_t firstFileOffset(const Volume &volume) {
  return volume.name ? kExtHeaderOffset + kExtHeaderSize : kHeaderLength;
}

// Makes the header's 16-bit words add up to 0 once stored: a sum of 0x1234 gives 0xEDCC. The
// checksum field is skipped, so its present content does not matter.
uint16_t volumeHeaderChecksum(ByteView header) {
  uint16_t sum = 0;
  for (size_t i = 0; i + 1 < header.size(); i += 2) {
    if (i == offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum)) continue;
    sum = static_cast<uint16_t>(sum + loadLe<uint16_t>(header.data() + i));
  }
  return static_cast<uint16_t>(-sum);
}

Bytes buildVolume(const Volume &volume, std::optional<uint64_t> base_address) {
  const bool polarity = volume.erase_polarity;
  const uint8_t erased = polarity ? 0xFF : 0x00;
  if (volume.block_size == 0) throw ImageError("volume block size must not be 0");

  std::vector<Placed> placed;
  uint64_t position = firstFileOffset(volume);
  for (const FfsFile &requested : volume.files) {
    // A copy, because alignment and rebasing may change the body and the caller's volume must stay
    // as it is.
    FfsFile file = requested;
    uint64_t at = alignUp(position, 8);
    const uint32_t alignment = file.image_alignment;
    // 0 passes this test too; like 1, 2 and 4 it asks for no placement beyond the 8-byte file
    // alignment.
    if ((alignment & (alignment - 1)) != 0) {
      throw ImageError("file " + formatGuid(file.name) + ": image alignment " + std::to_string(alignment) +
                       " is not a power of two");
    }
    if (alignment > 4) {
      std::optional<int64_t> base = imageBaseOffset(file.body);
      if (!base) throw ImageError("file " + formatGuid(file.name) + " asks for image alignment but has no image");
      // Files start at multiples of 8, so the content alone decides this remainder. A PE32 section
      // first in the body has its image at 24 + 4 = 28; the added section makes that 32.
      if (positiveModulo(*base, 8) == 4) {
        // An empty RAW section moves the image by the 4 bytes that file
        // alignment alone cannot.
        Bytes body = rawSection({});
        append(body, file.body);
        file.body = std::move(body);
        *base += 4;
      }
      if (positiveModulo(*base, 8) != 0) {
        throw ImageError("file " + formatGuid(file.name) + ": its image base cannot be aligned by placement");
      }
      // Moves the file so that its offset plus base is a multiple of alignment, counted from the
      // volume base: at 72, base 32 and alignment 4096 give 4064, and 4064 + 32 = 4096. The gap
      // must hold at least a pad file's header, so the loop adds whole alignments until it does.
      uint64_t aligned = at + positiveModulo(-(static_cast<int64_t>(at) + *base), alignment);
      while (aligned != at && aligned - at < kFileHeaderSize) aligned += alignment;
      if (aligned != at) {
        placed.push_back({at, encodeFile(padFile(static_cast<uint32_t>(aligned - at), polarity), polarity), nullptr});
        at = aligned;
      }
    }
    // Without a base address the images keep the addresses they came with.
    if (base_address && file.rebase && fileHoldsSections(file.type)) {
      rebaseSectionImages(file.body, *base_address + at + kFileHeaderSize);
    }
    Bytes bytes = encodeFile(file, polarity);
    position = at + bytes.size();
    placed.push_back({at, std::move(bytes), &requested});
  }

  uint64_t length = alignUp(position, volume.block_size);
  if (volume.length) {
    if (*volume.length < position) {
      throw ImageError("the files need " + hexText(position) + " bytes, more than the volume length " +
                       hexText(*volume.length));
    }
    if (*volume.length % volume.block_size != 0) {
      throw ImageError("volume length " + hexText(*volume.length) + " is not a multiple of the block size " +
                       hexText(volume.block_size));
    }
    length = *volume.length;
  }
  if (length / volume.block_size > 0xFFFFFFFFu || length > 0xFFFFFFFFu) {
    throw ImageError("volume length " + hexText(length) + " is too large");
  }

  // Free space and the few bytes between 8-byte aligned files keep the erased value.
  Bytes out(length, erased);
  EFI_FIRMWARE_VOLUME_HEADER header{};
  header.FileSystemGuid = volume.file_system;
  header.FvLength = length;
  header.Signature = EFI_FVH_SIGNATURE;
  // The polarity bit follows erase_polarity, whatever the given attributes say.
  header.Attributes = (volume.attributes & ~EFI_FVB2_ERASE_POLARITY) | (polarity ? EFI_FVB2_ERASE_POLARITY : 0);
  header.HeaderLength = kHeaderLength;
  header.ExtHeaderOffset = volume.name ? kExtHeaderOffset : 0;
  header.Revision = EFI_FVH_REVISION;
  header.BlockMap[0] = {static_cast<uint32_t>(length / volume.block_size), volume.block_size};
  std::memcpy(out.data(), &header, sizeof(header));
  std::memset(out.data() + sizeof(header), 0, sizeof(EFI_FV_BLOCK_MAP_ENTRY));  // block map terminator
  // Computed last, as it covers the terminator written just above; the extended header lies
  // outside its range.
  storeLe<uint16_t>(out.data() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum),
                    volumeHeaderChecksum(ByteView(out).first(kHeaderLength)));
  if (volume.name) {
    EFI_FIRMWARE_VOLUME_EXT_HEADER ext{*volume.name, kExtHeaderSize};
    std::memcpy(out.data() + kExtHeaderOffset, &ext, sizeof(ext));
  }

  for (Placed &file : placed) {
    if (file.requested && file.requested->damage == FileDamage::kSizePastVolume) {
      // Makes the file claim to end 8 bytes past the volume: length 0x1000 and offset 0x48 give
      // 0xFC0. Only the size field changes, so the copy below stays within the buffer.
      uint64_t size = length - file.offset + 8;
      if (size > kMaxFileSize) throw ImageError("volume too large for a file size past its end");
      storeFileSize(file.bytes, static_cast<uint32_t>(size));
    }
    std::memcpy(out.data() + file.offset, file.bytes.data(), file.bytes.size());
  }
  return out;
}

}  // namespace image
