// The demo flash image of the built-in default board, composed at run time
// from its manifest (boards/demo.toml) and the sample modules the build
// compiled, and module files for images made in code.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image/bytes.h"
#include "image/ffs_file.h"
#include "image/manifest/manifest.h"
#include "image/manifest/module_file.h"
#include "image/volume.h"

namespace scenarios {

using image::ModuleFile;
using Form = image::ModuleForm;

// A sample module as code that makes an image names it.
struct DemoModule {
  EFI_GUID file;
  const char *module;  // file name without .efi
  const char *name;    // user-interface name
  uint8_t type;
  Form form;
  const char *depex;  // readable depex, or nullptr for none
  image::VolumeCompression compression = image::VolumeCompression::kNone;
};

// A sample module's file: its image from <dir>/<module>.efi linked to this
// program and laid out to run in place, and so on as image::moduleFile
// makes it. The module is added to `modules` for debuggers.
image::FfsFile moduleFile(const DemoModule &module, const std::string &dir, std::vector<ModuleFile> &modules,
                          std::vector<image::Bytes> extra_sections = {});

// A depex that waits for one PPI.
std::string pushDepex(const EFI_GUID &guid);

struct DemoImage {
  image::Bytes flash;        // ends at 4 GiB
  uint64_t boot_volume = 0;  // address of the volume holding the PEI_CORE file
  std::vector<ModuleFile> modules;
  // What the board's recovery medium holds for the demo.
  image::Bytes recovery_volume;
  image::BoardSettings board;
};

// Where the build put the sample modules; PEISIM_MODULE_DIR overrides it.
// nullopt when this program was built without them.
std::optional<std::string> sampleModuleDir();

// Changes the demo's boot volume before it is placed: for images that are
// the demo with a difference.
using BootVolumeEdit = std::function<void(image::Volume &boot, std::vector<ModuleFile> &modules)>;

// The demo image from its manifest and the sample modules in module_dir,
// its modules linked to this program (linkModules). Throws
// image::ImageError when a module is missing or the manifest is at fault.
DemoImage buildDemoImage(const std::string &module_dir, const BootVolumeEdit &edit = {});

// Bytes of the demo image from address on, as its manifest places them
// there (the stores, for images that carry the demo's NVRAM or DVAR).
image::Bytes demoFlashRegion(uint64_t address, uint64_t size);

}  // namespace scenarios
