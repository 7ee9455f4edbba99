// A whole flash image described by a readable TOML manifest (boards/demo.toml
// shows every field): the part's size, its volumes and their files, the
// flash layout table, the NVRAM and DVAR stores, what the recovery medium
// holds, and the settings of the board the image is made for.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "image/bytes.h"
#include "image/manifest/module_file.h"
#include "image/volume.h"

namespace image {

// The board the image is made for, as far as the manifest says.
struct BoardSettings {
  std::optional<uint64_t> ram_base, ram_size;
  std::optional<uint64_t> temporary_ram_base, temporary_ram_size;
  std::optional<uint8_t> address_width;  // CPUID 0x80000008
  std::optional<bool> gib_pages;         // CPUID 0x80000001 EDX bit 26
  std::optional<bool> long_mode;         // CPUID 0x80000001 EDX bit 29
  std::optional<std::string> boot_mode;  // asked for through CMOS
  std::map<uint8_t, uint8_t> cmos;       // bytes of a fresh chip, by offset
};

struct ManifestImage {
  Bytes flash;               // ends at 4 GiB
  uint64_t boot_volume = 0;  // the volume holding the PEI_CORE file
  std::vector<ModuleFile> modules;
  Bytes recovery_volume;  // empty when the manifest gives none
  BoardSettings board;
};

struct ManifestOptions {
  // Where a module given by name finds its files, for each architecture a
  // manifest's [flash] names ("x64" when it names none): <name>.efi and
  // <name>.debug.efi for `module`, <name>.elf for `elf`, <name>.bin for a
  // blob's `module`, each in the first directory that holds it. An
  // architecture this build has no modules for is missing.
  std::map<std::string, std::vector<std::string>> module_dirs;
  ImagePreparation prepare_image;
  // Changes a top-level volume before it is placed at `address`.
  std::function<void(uint64_t address, Volume &volume, std::vector<ModuleFile> &modules)> edit_volume;
};

// Throws ImageError naming the file, the line and column and the field at
// fault: a syntax error, an unknown or missing field, a module file that
// cannot be read, a depex that does not assemble, volumes or blobs that
// overlap.
// Module paths are taken from the manifest's directory.
ManifestImage composeManifest(const std::string &path, const ManifestOptions &options = {});

}  // namespace image
