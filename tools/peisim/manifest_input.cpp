/*
 * Finds the demo manifest and composes manifest files into images, adding the sample module
 * directory and the link step to the caller's options.
 */
#include "tools/peisim/manifest_input.h"

#include <cstdlib>

#include "tools/peisim/demo_image.h"

namespace peisim {

std::string demoManifestPath() {
  if (const char *path = std::getenv("PEISIM_DEMO_MANIFEST"); path != nullptr && *path != '\0') return path;
#ifdef PEI_DEMO_MANIFEST
  return PEI_DEMO_MANIFEST;
#else
  return "boards/demo.toml";
#endif
}

bool isManifestPath(const std::string &path) {
  constexpr std::string_view kSuffix = ".toml";
  // Strictly longer, so a bare ".toml" does not count while "a.toml" does.
  return path.size() > kSuffix.size() && path.compare(path.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

image::ManifestImage composeManifestFile(const std::string &path, bool link, const image::ManifestOptions &extra) {
  image::ManifestOptions options = extra;
  if (options.sample_module_dir.empty()) options.sample_module_dir = sampleModuleDir().value_or("");
  // Replaces a prepare_image hook that came with extra.
  if (link) options.prepare_image = [](image::Bytes &pe) { linkModules(pe); };
  return image::composeManifest(path, options);
}

}  // namespace peisim
