/*
 * Pairs a loaded image with the file that holds its symbols by comparing the CodeView identity in
 * both. Each candidate passes through identify; addDirectory then sorts those that carry an
 * identity into maps by identity, and the ones with debug information also by file name. match
 * tries the identity first, then the manifest's path, and falls back on names only to explain a
 * failure. Directories have to be added before lookups, since a lookup searches just what the maps
 * already hold.
 */
#include "tools/peisim/model/debug_files.h"

#include <algorithm>
#include <filesystem>

#include "image/pe_reader.h"

namespace peisim {

namespace {

// identify returns this only with a non-empty identity.
struct Identified {
  image::Bytes identity;
  bool debug_information = false;
};

// DWARF comes in sections of its own, named .debug_*; the linker writes
// names longer than eight characters as "/" and an offset.
bool hasDebugInformation(const image::PeImage &parsed) {
  for (const image::PeSection &section : parsed.sections) {
    if (section.name.rfind(".debug", 0) == 0 || section.name.rfind('/', 0) == 0) return true;
  }
  return false;
}

std::optional<Identified> identify(const std::string &path) {
  std::error_code error;
  // The error_code form turns a missing path into false instead of an exception, which the catch
  // below would not stop.
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  try {
    image::Bytes pe = image::readFile(path);
    image::PeImage parsed = image::parsePeImage(pe);
    std::optional<image::CodeViewInfo> codeview = image::findCodeView(parsed, pe);
    if (!codeview || codeview->identity.empty()) return std::nullopt;
    return Identified{codeview->identity, hasDebugInformation(parsed)};
  } catch (const image::ImageError &) {
    return std::nullopt;  // not a PE image
  }
}

// The CodeView path may come from another machine: either separator.
std::string fileNameOf(const std::string &path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void DebugFileIndex::addDirectory(const std::string &directory) {
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(directory, error)) {
    if (!entry.is_regular_file(error) || entry.path().extension() != ".efi") continue;
    std::optional<Identified> file = identify(entry.path().string());
    if (!file) continue;
    // A stripped image is no debug file, only a witness that one existed.
    (file->debug_information ? files_ : stripped_).emplace(file->identity, entry.path().string());
    // emplace keeps the first entry for a key, so among files with one name or identity the
    // earliest added wins.
    if (file->debug_information) by_name_.emplace(entry.path().filename().string(), entry.path().string());
  }
}

std::optional<std::string> DebugFileIndex::find(image::ByteView identity) const {
  auto found = files_.find(image::Bytes(identity.begin(), identity.end()));
  if (found == files_.end()) return std::nullopt;
  return found->second;
}

std::optional<image::Bytes> DebugFileIndex::identityOf(const std::string &path) {
  std::optional<Identified> file = identify(path);
  if (!file) return std::nullopt;
  return file->identity;
}

SymbolFile DebugFileIndex::match(image::ByteView identity, const std::string &manifest_debug_path,
                                 const std::string &codeview_path) const {
  const image::Bytes wanted(identity.begin(), identity.end());
  // The identity alone decides here, so a renamed debug file still matches.
  if (std::optional<std::string> found = find(identity)) return {*found, ""};
  // An image converted from an ELF program carries no identity; the program
  // the manifest names, symbols and all, is its debug file.
  constexpr std::string_view kElf = ".elf";
  // all_of is true for an empty range, so an empty identity counts as none, just like one of zero
  // bytes.
  const bool no_identity = std::all_of(wanted.begin(), wanted.end(), [](uint8_t byte) { return byte == 0; });
  // The size test keeps the subtraction in compare from wrapping on a path shorter than the
  // suffix.
  if (no_identity && manifest_debug_path.size() > kElf.size() &&
      manifest_debug_path.compare(manifest_debug_path.size() - kElf.size(), kElf.size(), kElf) == 0 &&
      std::filesystem::is_regular_file(manifest_debug_path)) {
    return {manifest_debug_path, ""};
  }
  if (!manifest_debug_path.empty()) {
    // The manifest's file need not lie in an indexed directory, so its identity is read from disk
    // here.
    std::optional<Identified> named = identify(manifest_debug_path);
    if (named && named->identity == wanted) {
      if (named->debug_information) return {manifest_debug_path, ""};
      return {"", "no debug file: " + manifest_debug_path + " carries no debug information"};
    }
    if (named) return {"", "stale debug file: " + manifest_debug_path + " was built from other code than the image"};
  }
  if (!codeview_path.empty()) {
    // find has already missed, so a file the index holds under this name must carry another
    // identity.
    auto named = by_name_.find(fileNameOf(codeview_path));
    if (named != by_name_.end()) {
      return {"", "stale debug file: " + named->second + " was built from other code than the image"};
    }
  }
  std::string problem = "no debug file: none in the --symbols folders carries the image's identity";
  if (!manifest_debug_path.empty()) {
    problem = "no debug file: " + manifest_debug_path + " is missing";
  } else if (auto stripped = stripped_.find(wanted); stripped != stripped_.end()) {
    problem = "no debug file: only " + stripped->second + ", stripped of its debug information, carries its identity";
  }
  return {"", problem + (codeview_path.empty() ? "" : " (it was linked as " + codeview_path + ")")};
}

}  // namespace peisim
