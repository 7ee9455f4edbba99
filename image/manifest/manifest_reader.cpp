#include "image/manifest/manifest_reader.h"

#include <filesystem>

namespace image::manifest {

std::string ManifestReader::path(const toml::node &node) const {
  std::string given = text(node);
  if (given.empty()) fail(node.source(), "expected a path");
  // With directory "boards", "a.efi" becomes "boards/a.efi".
  if (given.front() == '/' || directory_.empty()) return given;
  return directory_ + "/" + given;
}

void ManifestReader::setArchitecture(const toml::node &node) {
  architecture_ = text(node);
  if (architecture_ != "x64" && architecture_ != "ia32") {
    fail(node.source(), "architecture \"" + architecture_ + "\" is none of x64, ia32");
  }
}

std::string ManifestReader::modulePath(const toml::node &node, const std::string &what,
                                       const std::string &suffix) const {
  const std::string name = text(node);
  if (name.empty() || name.find('/') != std::string::npos) {
    fail(node.source(), what + ": a name in the build's " + architecture_ + " modules, without a folder");
  }
  auto dirs = options_.module_dirs.find(architecture_);
  if (dirs == options_.module_dirs.end() || dirs->second.empty()) {
    fail(node.source(), what + " \"" + name + "\": this build has no " + architecture_ + " modules");
  }
  for (const std::string &dir : dirs->second) {
    std::string candidate = dir + "/" + name + suffix;
    if (std::filesystem::is_regular_file(candidate)) return candidate;
  }
  fail(node.source(), what + ": no module file " + name + suffix + " in " + dirs->second.front() +
                          (dirs->second.size() > 1 ? " or the other " + architecture_ + " module folders" : ""));
}

}  // namespace image::manifest
