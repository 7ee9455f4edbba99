/*
 * Resolves a path given in the manifest against the manifest's directory.
 */
#include "image/manifest/manifest_reader.h"

namespace image::manifest {

std::string ManifestReader::path(const toml::node &node) const {
  std::string given = text(node);
  if (given.empty()) fail(node.source(), "expected a path");
  // With directory "boards", "a.efi" becomes "boards/a.efi".
  if (given.front() == '/' || directory_.empty()) return given;
  return directory_ + "/" + given;
}

}  // namespace image::manifest
