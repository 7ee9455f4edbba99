/*
 * Moves a PE32, PE32+ or TE image to a new address by patching its bytes. rebaseImage works out
 * the new ImageBase and its distance from the old one, and applyRelocations adds that distance at
 * the places the relocation blocks name. The patching is done on a copy, which replaces the
 * caller's bytes only once nothing more can fail.
 */
#include "image/image_rebase.h"

#include <algorithm>

#include "image/byte_order.h"
#include "image/hex_text.h"
#include "image/pe_reader.h"
#include "pe_image.h"

namespace image {

namespace {

void applyRelocations(const PeImage &pe, std::span<uint8_t> bytes, uint64_t delta) {
  // Without a relocation directory there is nothing to patch; rebaseImage still rewrites
  // ImageBase.
  if (pe.relocations.size == 0) return;
  std::optional<uint32_t> directory = pe.fileOffsetOf(pe.relocations.rva, pe.relocations.size);
  if (!directory) {
    throw ImageError("base relocation directory (RVA " + hexText(pe.relocations.rva) + ", " +
                     hexText(pe.relocations.size) + " bytes) lies outside the image data");
  }
  const uint64_t end = uint64_t{*directory} + pe.relocations.size;
  uint64_t block = *directory;
  while (block + sizeof(EFI_IMAGE_BASE_RELOCATION) <= end) {
    auto header = loadLe<EFI_IMAGE_BASE_RELOCATION>(bytes.data() + block);
    uint32_t page = header.VirtualAddress;
    uint32_t block_size = header.SizeOfBlock;
    // The size includes the 8-byte header. Refusing a smaller one also guarantees that the loop
    // moves on and ends.
    if (block_size < sizeof(EFI_IMAGE_BASE_RELOCATION) || block + block_size > end) {
      throw ImageError("relocation block at " + hexText(block) + " has size " + hexText(block_size) +
                       ", outside its directory");
    }
    for (uint64_t at = block + sizeof(EFI_IMAGE_BASE_RELOCATION); at + 2 <= block + block_size; at += 2) {
      // The top 4 bits are the type, the low 12 the offset in the page: 0xA123 in page 0x2000 is
      // type 10 (DIR64) at RVA 0x2123, so 8 bytes change there.
      uint16_t entry = loadLe<uint16_t>(bytes.data() + at);
      unsigned type = entry >> 12;
      uint64_t rva = uint64_t{page} + (entry & 0xFFF);
      unsigned width = type == EFI_IMAGE_REL_BASED_HIGH || type == EFI_IMAGE_REL_BASED_LOW ? 2
                       : type == EFI_IMAGE_REL_BASED_HIGHLOW                               ? 4
                       : type == EFI_IMAGE_REL_BASED_DIR64                                 ? 8
                                                                                           : 0;
      // Padding entries have width 0 as well, so they must be skipped before the test for
      // unsupported types.
      if (type == EFI_IMAGE_REL_BASED_ABSOLUTE) continue;
      if (width == 0)
        throw ImageError("relocation type " + std::to_string(type) + " at " + hexText(at) + " is not supported");
      // Page plus offset can exceed 32 bits; the cast would then name a wrong RVA.
      std::optional<uint32_t> target =
          rva <= 0xFFFFFFFF ? pe.fileOffsetOf(static_cast<uint32_t>(rva), width) : std::nullopt;
      if (!target) throw ImageError("relocation target RVA " + hexText(rva) + " lies outside the image data");
      uint8_t *p = bytes.data() + *target;
      switch (type) {
        case EFI_IMAGE_REL_BASED_HIGH:
          storeLe<uint16_t>(p, static_cast<uint16_t>(loadLe<uint16_t>(p) + (delta >> 16)));
          break;
        case EFI_IMAGE_REL_BASED_LOW: storeLe<uint16_t>(p, static_cast<uint16_t>(loadLe<uint16_t>(p) + delta)); break;
        case EFI_IMAGE_REL_BASED_HIGHLOW:
          storeLe<uint32_t>(p, static_cast<uint32_t>(loadLe<uint32_t>(p) + delta));
          break;
        default: storeLe<uint64_t>(p, loadLe<uint64_t>(p) + delta); break;
      }
    }
    block += block_size;
  }
}

}  // namespace

void rebaseImage(std::span<uint8_t> image, uint64_t address) {
  PeImage pe = parsePeImage(image);
  // For a TE at 0xFFF00000 with 0x1B8 bytes stripped, the base is 0xFFF00000 - 0x1B8 + 0x28 =
  // 0xFFEFFE70.
  const uint64_t new_base = pe.is_te ? address - pe.stripped_size + sizeof(EFI_TE_IMAGE_HEADER) : address;
  if (!pe.is_te && !pe.is_pe32_plus && new_base > 0xFFFFFFFF) {
    throw ImageError("PE32 image cannot be based at " + hexText(new_base));
  }
  // A move to a lower address wraps around; adding the wrapped delta in the field's own width
  // still gives the right result.
  const uint64_t delta = new_base - pe.image_base;
  if (delta == 0) return;
  // Tested after the zero delta, so a stripped image already at its base is accepted.
  if (!pe.is_te && (pe.characteristics & EFI_IMAGE_FILE_RELOCS_STRIPPED)) {
    throw ImageError("the image's relocations are stripped; it runs only at " + hexText(pe.image_base));
  }
  // Work on a copy so a failure leaves the image as it was.
  Bytes copy(image.begin(), image.end());
  applyRelocations(pe, copy, delta);
  if (!pe.is_te && !pe.is_pe32_plus) {
    storeLe<uint32_t>(copy.data() + pe.image_base_offset, static_cast<uint32_t>(new_base));
  } else {
    storeLe<uint64_t>(copy.data() + pe.image_base_offset, new_base);
  }
  std::copy(copy.begin(), copy.end(), image.begin());
}

}  // namespace image
