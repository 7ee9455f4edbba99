// Finds a module's debug file by the identity the linker wrote into both the
// image and the debug file (the RSDS CodeView GUID and age), among the files
// of the directories given: wherever and however the image was packed.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "image/bytes.h"

namespace peisim {

// The debug file an image was matched with, or why it has none.
struct SymbolFile {
  std::string path;     // empty when none matched
  std::string problem;  // when none did: missing, or a file of its name that no longer matches
};

class DebugFileIndex {
 public:
  // Every *.efi file of the directory that carries an identity and debug
  // information; a missing directory adds nothing.
  void addDirectory(const std::string &directory);
  // The debug file of the image with this identity.
  std::optional<std::string> find(image::ByteView identity) const;
  // The debug file of an image with this identity: from the index, or the
  // file its manifest names when that file carries it. Otherwise the
  // problem, naming a file of the image's name (the manifest's, or one the
  // index holds under the CodeView path's file name) that was built from
  // other code, when there is one.
  SymbolFile match(image::ByteView identity, const std::string &manifest_debug_path,
                   const std::string &codeview_path) const;

  // The identity a PE file carries; none when it is missing or carries none.
  static std::optional<image::Bytes> identityOf(const std::string &path);

 private:
  std::map<image::Bytes, std::string> files_;     // identity -> debug file
  std::map<image::Bytes, std::string> stripped_;  // identity -> an image without debug information
  std::map<std::string, std::string> by_name_;    // file name -> a debug file of that name
};

}  // namespace peisim
