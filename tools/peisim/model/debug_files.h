// Finds a module's debug file by the identity the linker wrote into both the
// image and the debug file (the RSDS CodeView GUID and age), among the files
// of the directories given: wherever and however the image was packed.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "image/bytes.h"

namespace peisim {

class DebugFileIndex {
 public:
  // Every *.efi file of the directory that carries an identity; a missing
  // directory adds nothing. Files with debug information win over their
  // stripped twins.
  void addDirectory(const std::string &directory);
  // The debug file of the image with this identity.
  std::optional<std::string> find(image::ByteView identity) const;

 private:
  struct File {
    std::string path;
    size_t sections;
  };
  std::map<image::Bytes, File> files_;
};

}  // namespace peisim
