/*
 * Parses a PE image, refuses values the narrower TE fields cannot hold, fills a TE header from the
 * parsed fields and appends the input from its section headers on.
 */
#include "image/te_converter.h"

#include <cstring>

#include "image/byte_order.h"
#include "image/pe_reader.h"
#include "pe_image.h"

namespace image {

Bytes convertToTe(ByteView pe) {
  PeImage image = parsePeImage(pe);
  if (image.is_te) throw ImageError("the image is already a TE image");
  // End of the optional header, where the section headers begin: 0x98 + 0xE0 gives 0x178.
  const uint64_t stripped = uint64_t{image.optional_header_offset} + image.size_of_optional_header;
  if (stripped > 0xFFFF) throw ImageError("PE headers of " + std::to_string(stripped) + " bytes are too long for TE");
  if (image.sections.size() > 0xFF) throw ImageError("TE holds at most 255 sections");
  if (image.subsystem > 0xFF) throw ImageError("subsystem " + std::to_string(image.subsystem) + " does not fit TE");

  EFI_TE_IMAGE_HEADER te{};
  te.Signature = EFI_TE_IMAGE_HEADER_SIGNATURE;
  te.Machine = image.machine;
  te.NumberOfSections = static_cast<UINT8>(image.sections.size());
  te.Subsystem = static_cast<UINT8>(image.subsystem);
  te.StrippedSize = static_cast<UINT16>(stripped);
  te.AddressOfEntryPoint = image.entry_rva;
  te.BaseOfCode = image.base_of_code;
  te.ImageBase = image.image_base;
  te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC] = {image.relocations.rva, image.relocations.size};
  te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG] = {image.debug.rva, image.debug.size};

  Bytes out(sizeof(te));
  std::memcpy(out.data(), &te, sizeof(te));
  // Copied unchanged, so file offsets in the section headers still count from the PE start. A
  // reader must subtract StrippedSize and add the TE header size.
  append(out, pe.subspan(static_cast<size_t>(stripped)));
  return out;
}

}  // namespace image
