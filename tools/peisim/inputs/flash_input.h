// The flash image a command works on: a file, a manifest (*.toml) composed
// into its image, or the built-in default board's demo image when no file
// is given, with the size each command's use of it allows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/bytes.h"
#include "image/manifest/manifest.h"
#include "scenarios/demo_image.h"

namespace peisim {

// What a command does with the image, which decides the sizes it takes.
enum class FlashUse {
  kRead,   // parsed only (fv): anything that ends at 4 GiB
  kBoard,  // loaded into the board's flash part (nvram, datastore): up to its size
  kBoot,   // loaded and booted (boot, cmos): as kBoard, its modules linked to this program
  kQemu,   // handed to QEMU as its -bios image: whole 64 KiB blocks
};

struct FlashInput {
  std::string name;    // the file, or "demo"
  image::Bytes flash;  // ends at 4 GiB
  // The sample modules and their debug files: the demo's, or for a file to
  // boot those whose files keep their names in any image.
  std::vector<image::ModuleFile> modules;
  // What the board's recovery medium holds: the demo's recovery volume, or
  // nothing for a file.
  image::Bytes recovery_volume;
  // Where the volume SEC hands to the core lies: set for kBoot only.
  uint32_t boot_volume = 0;
  // The board a manifest (the demo's too) describes; nothing for a file.
  image::BoardSettings board;
};

inline constexpr const char *kDemoInputName = "demo";

// How output names the image a command reads: the file, or "demo".
inline std::string flashInputName(const std::string &path) { return path.empty() ? kDemoInputName : path; }

// Reads the file, composes a manifest, or builds the demo image when path
// is empty (kQemu has a
// demo of its own and takes files only). For kBoot, boot_volume_text, when
// not empty, is the boot volume's address (decimal or 0x...); otherwise the
// demo's, or the volume holding a file's PEI_CORE. Throws with a message
// naming the file when it cannot be read or used, and when there is no file
// and no sample modules; a file of a size its use does not take is an
// image::ImageError.
FlashInput loadFlashInput(const std::string &path, FlashUse use, const std::string &boot_volume_text = "");

// Throws naming the manifest when its image could not boot: it describes no
// volume, or none of its volumes holds the PEI_CORE file.
void refuseUnbootableManifest(const std::string &path, const image::ManifestImage &made);

}  // namespace peisim
