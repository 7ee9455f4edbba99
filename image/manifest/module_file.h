// A module's FFS file as an image build makes it: its depex, its image laid
// out to run in place (or compressed, to be loaded into memory), stored as
// PE32 or TE, its user-interface name and any further sections; and the
// record of where its image and debug files lie, for debuggers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "efi_types.h"
#include "image/bytes.h"
#include "image/ffs_file.h"
#include "image/volume_image.h"

namespace image {

// A module file of an image and the files a debugger wants for it.
struct ModuleFile {
  EFI_GUID file{};
  std::string name;        // as in the file's user-interface section
  std::string image_path;  // the image packed into flash
  std::string debug_path;  // the same image with its debug information
};

// How a module's image is stored in its file.
enum class ModuleForm { kTe, kPe32 };

// Images that run in place get their sections aligned in flash like in memory.
inline constexpr uint32_t kInPlaceAlignment = 64;

struct ModuleDescription {
  EFI_GUID file{};
  uint8_t type = EFI_FV_FILETYPE_PEIM;
  std::string name;  // user-interface name
  std::string image_path;
  std::string debug_path;  // the image itself when empty
  bool from_elf = false;   // image_path is an i686 ELF program, converted to PE32 with its relocations
  ModuleForm form = ModuleForm::kTe;
  std::string depex;  // readable depex; none when empty
  // A compressed image runs from memory, once the core can expand it.
  VolumeCompression compression = VolumeCompression::kNone;
  // Image alignment in the volume; kInPlaceAlignment when not given and the
  // image is not compressed.
  std::optional<uint32_t> alignment;
  bool rebase = true;
};

// Applied to each module's image as read from its file, before it is laid
// out (peisim links its modules to itself here).
using ImagePreparation = std::function<void(Bytes &pe)>;

// Throws ImageError when the image cannot be read or used, or the depex does
// not assemble. The module is added to `modules`.
FfsFile moduleFile(const ModuleDescription &described, std::vector<ModuleFile> &modules,
                   const ImagePreparation &prepare = {}, std::vector<Bytes> extra_sections = {});

}  // namespace image
