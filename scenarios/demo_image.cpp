/*
 * Composes the demo flash image from its manifest and a directory of sample modules.
 * buildDemoImage returns the whole image with its module records and can let the caller alter one
 * volume during composition, while demoFlashRegion composes an unedited image and returns just the
 * bytes at a given address.
 */
#include "scenarios/demo_image.h"

#include <cstdlib>

#include "image/flash.h"
#include "image/guid.h"
#include "peims/sample_guids.h"
#include "scenarios/manifest_image.h"
#include "scenarios/module_link.h"

namespace scenarios {

std::string pushDepex(const EFI_GUID &guid) { return "PUSH " + image::formatGuid(guid) + " END"; }

// The module's name selects both its image and its debug image in dir, and linkModules is handed
// on as a callback that works on the PE bytes. A null depex becomes an empty string.
image::FfsFile moduleFile(const DemoModule &module, const std::string &dir, std::vector<ModuleFile> &modules,
                          std::vector<image::Bytes> extra_sections) {
  image::ModuleDescription described{.file = module.file,
                                     .type = module.type,
                                     .name = module.name,
                                     .image_path = dir + "/" + module.module + ".efi",
                                     .debug_path = dir + "/" + module.module + ".debug.efi",
                                     .form = module.form,
                                     .depex = module.depex != nullptr ? module.depex : "",
                                     .compression = module.compression};
  return image::moduleFile(
      described, modules, [](image::Bytes &pe) { linkModules(pe); }, std::move(extra_sections));
}

std::optional<std::string> sampleModuleDir() {
  // The environment variable takes precedence over the directory built in; when set but empty, it
  // counts as unset.
  if (const char *dir = std::getenv("PEISIM_MODULE_DIR"); dir != nullptr && *dir != '\0') return std::string(dir);
#ifdef PEI_SAMPLE_MODULE_DIR
  return std::string(PEI_SAMPLE_MODULE_DIR);
#else
  return std::nullopt;
#endif
}

DemoImage buildDemoImage(const std::string &module_dir, const BootVolumeEdit &edit) {
  image::ManifestOptions options;
  options.module_dirs["x64"] = {module_dir};
  // The edit goes to the volume SEC hands to the core: the first that holds
  // a PEI_CORE file.
  bool edited = false;
  if (edit) {
    // The callback refers to this function's locals, so it must not outlive the call. The flag
    // sits outside it to carry over from volume to volume: a second volume with a core is left
    // alone.
    options.edit_volume = [&](uint64_t, image::Volume &volume, std::vector<ModuleFile> &modules) {
      bool holds_core = false;
      for (const image::FfsFile &file : volume.files) holds_core = holds_core || file.type == EFI_FV_FILETYPE_PEI_CORE;
      if (!holds_core || edited) return;
      edited = true;
      edit(volume, modules);
    };
  }
  image::ManifestImage made = composeManifestFile(demoManifestPath(), true, options);
  return {.flash = std::move(made.flash),
          .boot_volume = made.boot_volume,
          .modules = std::move(made.modules),
          .recovery_volume = std::move(made.recovery_volume),
          .board = std::move(made.board)};
}

image::Bytes demoFlashRegion(uint64_t address, uint64_t size) {
  std::optional<std::string> dir = sampleModuleDir();
  if (!dir) throw image::ImageError("the demo image needs the sample modules, and this build has none");
  image::Bytes flash = composeManifestFile(demoManifestPath(), false, {.module_dirs = {{"x64", {*dir}}}}).flash;
  const uint64_t base = image::kFlashTop - flash.size();
  // The image ends at kFlashTop, so its size fixes the lowest address it holds. Below that, the
  // index taken from the address would be negative; a range ending exactly at the top is accepted.
  if (address < base || address + size > image::kFlashTop) {
    throw image::ImageError("the demo image holds no bytes at " + std::to_string(address));
  }
  auto from = flash.begin() + static_cast<ptrdiff_t>(address - base);
  return image::Bytes(from, from + static_cast<ptrdiff_t>(size));
}

}  // namespace scenarios
