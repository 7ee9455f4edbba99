// The demo flash image of the built-in default board, made at run time from
// the sample modules the build compiled, and the link of a flash's PEI_CORE
// stub to this program's core.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "efi_types.h"
#include "flash_layout_table.h"
#include "image/bytes.h"
#include "image/ffs_file.h"
#include "image/flash.h"
#include "image/volume.h"

namespace peisim {

// A module file of an image and the files a debugger wants for it.
struct ModuleFile {
  EFI_GUID file{};
  std::string name;        // as in the file's user-interface section
  std::string image_path;  // the image packed into flash
  std::string debug_path;  // the same image with its debug information
};

// How a sample module's image is stored in its file.
enum class Form { kTe, kPe32 };

struct DemoModule {
  EFI_GUID file;
  const char *module;  // file name without .efi
  const char *name;    // user-interface name
  uint8_t type;
  Form form;
  const char *depex;  // readable depex, or nullptr for none
};

// A sample module's file as the demo images hold it: its depex, its image
// from <dir>/<module>.efi laid out to run in place (the relocation sample's
// stored compressed), its user-interface name and any extra sections. The
// module is added to `modules` for debuggers.
image::FfsFile moduleFile(const DemoModule &module, const std::string &dir, std::vector<ModuleFile> &modules,
                          std::vector<image::Bytes> extra_sections = {});

// A depex that waits for one PPI.
std::string pushDepex(const EFI_GUID &guid);

struct DemoImage {
  image::Bytes flash;        // ends at 4 GiB
  uint64_t boot_volume = 0;  // address of the volume holding the PEI_CORE file
  std::vector<ModuleFile> modules;
  // What the board's recovery medium holds for the demo: a volume with the
  // DXE core, which the recovery module publishes in a recovery boot.
  image::Bytes recovery_volume;
};

// Where the build put the sample modules; PEISIM_MODULE_DIR overrides it.
// nullopt when this program was built without them.
std::optional<std::string> sampleModuleDir();

// Address at which the demo's boot volume lies: the top MiB of the flash.
inline constexpr uint64_t kDemoBootVolume = 0xFFF00000;

// The volumes of the demo's flash layout, below the boot volume: one for each
// way of publishing. The DXE core lies in an LZMA-compressed volume inside
// the DXE volume.
inline constexpr uint64_t kDemoDxeVolume = 0xFFEC0000;         // for DXE, with the nested volume
inline constexpr uint64_t kDemoPostMemoryVolume = 0xFFEA0000;  // published after memory
inline constexpr uint64_t kDemoCopiedVolume = 0xFFE90000;      // run from a copy in memory
inline constexpr uint64_t kDemoPreMemoryVolume = 0xFFE80000;   // published before memory
inline constexpr uint64_t kDemoSpareVolume = 0xFFE70000;       // an empty slot, allowed to fail

// The layout table the boot volume carries: the volumes above, the boot
// volume itself, and the NVRAM and DVAR regions, which are not published.
std::vector<FLASH_LAYOUT_ENTRY> demoFlashLayout(const image::FlashImage &flash);

// Changes the demo's boot volume before it is placed: for images that are
// the demo with a difference.
using BootVolumeEdit = std::function<void(image::Volume &boot, std::vector<ModuleFile> &modules)>;

// Places the demo's volumes into a flash image. Other regions (stores,
// layout tables) are placed beside them by their own functions, called from
// buildDemoImage. Throws image::ImageError when a module is missing or broken.
std::vector<ModuleFile> placeDemoVolumes(image::FlashImage &flash, const std::string &module_dir,
                                         const BootVolumeEdit &edit = {});

// The demo image, its modules linked to this program (linkModules).
DemoImage buildDemoImage(const std::string &module_dir, const BootVolumeEdit &edit = {});

// Links modules to this program: writes the address of its core main
// routine after every core link marker (the PEI_CORE stubs' data) and that of
// the board's CPUID after every CPUID link marker (the CPU HOB PEIM's). The
// markers may lie at any 4-byte boundary: PE images sit at 4-byte
// boundaries of their sections. Returns how many links it wrote.
size_t linkModules(std::span<uint8_t> bytes);

}  // namespace peisim
