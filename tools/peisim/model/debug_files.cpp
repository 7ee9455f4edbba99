#include "tools/peisim/model/debug_files.h"

#include <filesystem>

#include "image/pe_reader.h"

namespace peisim {

void DebugFileIndex::addDirectory(const std::string &directory) {
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(directory, error)) {
    if (!entry.is_regular_file(error) || entry.path().extension() != ".efi") continue;
    try {
      image::Bytes pe = image::readFile(entry.path().string());
      image::PeImage parsed = image::parsePeImage(pe);
      std::optional<image::CodeViewInfo> codeview = image::findCodeView(parsed, pe);
      if (!codeview || codeview->identity.empty()) continue;
      // Debug information comes in sections of its own: of two files of one
      // image, the one with more sections holds it.
      auto [at, added] = files_.emplace(codeview->identity, File{entry.path().string(), parsed.sections.size()});
      if (!added && parsed.sections.size() > at->second.sections)
        at->second = {entry.path().string(), parsed.sections.size()};
    } catch (const image::ImageError &) {
      // Not a PE image: nothing to index.
    }
  }
}

std::optional<std::string> DebugFileIndex::find(image::ByteView identity) const {
  auto found = files_.find(image::Bytes(identity.begin(), identity.end()));
  if (found == files_.end()) return std::nullopt;
  return found->second.path;
}

}  // namespace peisim
