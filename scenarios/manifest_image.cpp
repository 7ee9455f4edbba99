/*
 * Finds the board manifests and module directories and composes a flash image from them. The path
 * lookups here take a non-empty environment variable first, then a path compiled in, then a
 * relative path or nullopt. The composer asks for module directories only where the caller named
 * none.
 */
#include "scenarios/manifest_image.h"

#include <cstdlib>

#include "scenarios/demo_image.h"
#include "scenarios/module_link.h"

namespace scenarios {

std::string demoManifestPath() {
  if (const char *path = std::getenv("PEISIM_DEMO_MANIFEST"); path != nullptr && *path != '\0') return path;
#ifdef PEI_DEMO_MANIFEST
  return PEI_DEMO_MANIFEST;
#else
  return "boards/demo.toml";
#endif
}

std::string q35ManifestPath() {
  if (const char *path = std::getenv("PEISIM_Q35_MANIFEST"); path != nullptr && *path != '\0') return path;
#ifdef PEI_Q35_MANIFEST
  return PEI_Q35_MANIFEST;
#else
  return "boards/q35.toml";
#endif
}

std::optional<std::string> ia32BuildDir() {
  if (const char *dir = std::getenv("PEISIM_IA32_DIR"); dir != nullptr && *dir != '\0') return std::string(dir);
#ifdef PEI_IA32_BUILD_DIR
  return std::string(PEI_IA32_BUILD_DIR);
#else
  return std::nullopt;
#endif
}

image::ManifestImage composeManifestFile(const std::string &path, bool link, const image::ManifestOptions &extra) {
  image::ManifestOptions options = extra;
  // Only the key's presence counts, so an entry the caller set stays even when it is empty. When
  // no directory is found, the key stays absent.
  if (!options.module_dirs.contains("x64")) {
    if (std::optional<std::string> dir = sampleModuleDir()) options.module_dirs["x64"] = {*dir};
  }
  if (!options.module_dirs.contains("ia32")) {
    if (std::optional<std::string> dir = ia32BuildDir()) {
      options.module_dirs["ia32"] = {*dir + "/peims", *dir + "/qemu"};
    }
  }
  if (link) options.prepare_image = [](image::Bytes &pe) { linkModules(pe); };
  return image::composeManifest(path, options);
}

}  // namespace scenarios
