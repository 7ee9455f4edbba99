// Turns an i686 program as the ELF linker writes it into a PE32 image the
// core can run in place and load relocated, as firmware builds do for code
// that a GNU toolchain links.
#pragma once

#include <cstdint>

#include "image/bytes.h"
#include "pe_image.h"

namespace image {

struct Pe32Options {
  uint16_t subsystem = EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER;
  // Section and file alignment alike, so the image can run in place as it
  // is. No ELF section may need more.
  uint32_t section_alignment = 0x40;
};

// The ELF file must be linked position-independent at address 0 (ET_DYN, as
// `-static-pie` makes it), so that its dynamic relocations name every
// absolute address in it: each R_386_RELATIVE becomes a HIGHLOW base
// relocation, and any relocation that needs a symbol resolved at load time
// is refused. The loaded sections become PE sections in address order, one
// for each run of code or of data, each at its ELF address as RVA and at the
// same file offset; the dynamic-linking sections are left out. The first
// section must leave room for the PE headers below it. Throws ImageError
// naming what does not fit.
Bytes convertElfToPe32(ByteView elf, const Pe32Options &options = {});

}  // namespace image
