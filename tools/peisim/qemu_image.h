// The demo flash image for QEMU's q35 machine, made at run time from what
// the ia32 build produced: SEC in the top 64 KiB, the boot volume below it
// with the real i686 PEI core, sample modules built as PE32, the machine's
// memory and post-memory modules and the 64-bit DXE stub, and the demo
// NVRAM store, in a part of the board's size that QEMU takes with -bios.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "efi_types.h"
#include "image/bytes.h"
#include "tools/peisim/demo_image.h"

namespace peisim {

// Files of the machine's own modules in the boot volume.
inline constexpr EFI_GUID kQ35MemoryInitFile =
    EFI_GUID_INIT(0x6B4C2D20, 0x8F3E, 0x4071, 0xAB, 0x22, 0x3D, 0x4E, 0x5F, 0x60, 0x71, 0x20);
inline constexpr EFI_GUID kQ35PostMemoryFile =
    EFI_GUID_INIT(0x6B4C2D21, 0x8F3E, 0x4071, 0xAB, 0x22, 0x3D, 0x4E, 0x5F, 0x60, 0x71, 0x21);
inline constexpr EFI_GUID kQ35DxeStubFile =
    EFI_GUID_INIT(0x6B4C2D22, 0x8F3E, 0x4071, 0xAB, 0x22, 0x3D, 0x4E, 0x5F, 0x60, 0x71, 0x22);

struct QemuImage {
  image::Bytes flash;  // ends at 4 GiB
  std::vector<ModuleFile> modules;
};

// Where the ia32 build put its products (peims/ and qemu/ below it);
// PEISIM_IA32_DIR overrides it. nullopt when this program was built without.
std::optional<std::string> ia32BuildDir();

// Throws image::ImageError when a product is missing or broken.
QemuImage buildQemuImage(const std::string &ia32_dir);

}  // namespace peisim
