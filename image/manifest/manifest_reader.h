// What every part of a manifest's reading shares: the typed TOML reader,
// the manifest's directory for relative paths, the caller's options, and
// the modules read so far.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "image/manifest/manifest.h"
#include "image/toml_reader.h"

namespace image::manifest {

class ManifestReader : public TomlReader {
 public:
  ManifestReader(std::string source, std::string directory, const ManifestOptions &options)
      : TomlReader(std::move(source)), directory_(std::move(directory)), options_(options) {}

  const ManifestOptions &options() const { return options_; }
  std::vector<ModuleFile> &modules() { return modules_; }

  // The architecture whose module directories names are looked up in.
  void setArchitecture(const toml::node &node);

  // A path of the manifest, taken from the manifest's directory.
  std::string path(const toml::node &node) const;
  // <name><suffix> in the architecture's module directories (the first that
  // holds it); fails at `node`, naming the field `what`, when none does.
  std::string modulePath(const toml::node &node, const std::string &what, const std::string &suffix) const;

  // Runs `work`; an ImageError it throws is reported at `node` under `what`
  // (the field), so a fault deep in an encoder still names its place.
  template <typename Work>
  auto at(const toml::node &node, const std::string &what, Work &&work) const {
    try {
      return work();
    } catch (const ImageError &error) {
      if (std::string(error.what()).rfind(source() + ":", 0) == 0) throw;
      fail(node.source(), what + ": " + error.what());
    }
  }

 private:
  std::string directory_;
  const ManifestOptions &options_;
  std::string architecture_ = "x64";
  std::vector<ModuleFile> modules_;
};

}  // namespace image::manifest
