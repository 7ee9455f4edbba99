/*
 * Walks the tree of parsed sections in two ways. extractSections writes it to disk through
 * extractInto, which calls itself for each expanded encapsulation and collects the paths in one
 * shared list. findFileAnywhere searches by name, with findInVolumes and findInSections calling
 * each other as volumes and sections nest.
 */
#include "image/compress/section_extract.h"

#include <string>

#include "image/bytes.h"
#include "image/guid.h"

namespace image::compress {

namespace {

bool isEncapsulation(uint8_t type) { return type == EFI_SECTION_COMPRESSION || type == EFI_SECTION_GUID_DEFINED; }

// The index counts every section of the list, so names stay unique when types repeat. A failure
// part way throws and leaves the files already written in place.
void extractInto(const std::vector<SectionInfo> &sections, const std::filesystem::path &directory,
                 std::vector<std::filesystem::path> &written) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) throw ImageError(directory.string() + ": " + error.message());
  for (size_t index = 0; index < sections.size(); ++index) {
    const SectionInfo &section = sections[index];
    std::string name = std::to_string(index) + "_" + sectionTypeName(section.type);
    // An expanded encapsulation shows its contents; one that was not
    // expanded keeps its payload so nothing is lost.
    if (isEncapsulation(section.type) && !section.children.empty()) {
      extractInto(section.children, directory / name, written);
      continue;
    }
    std::filesystem::path path = directory / (name + ".bin");
    writeFile(path.string(), section.data);
    written.push_back(path);
  }
}

const FileInfo *findInSections(const std::vector<SectionInfo> &sections, const EFI_GUID &name);

// The files of a volume are compared by name before their sections are searched, so a direct file
// wins over a nested one of the same volume. A nested file still wins over one in a later volume.
const FileInfo *findInVolumes(const std::vector<VolumeInfo> &volumes, const EFI_GUID &name) {
  for (const VolumeInfo &volume : volumes) {
    for (const FileInfo &file : volume.files) {
      if (sameGuid(file.name, name)) return &file;
    }
    for (const FileInfo &file : volume.files) {
      if (const FileInfo *found = findInSections(file.sections, name)) return found;
    }
  }
  return nullptr;
}

const FileInfo *findInSections(const std::vector<SectionInfo> &sections, const EFI_GUID &name) {
  for (const SectionInfo &section : sections) {
    if (const FileInfo *found = findInVolumes(section.volumes, name)) return found;
    if (const FileInfo *found = findInSections(section.children, name)) return found;
  }
  return nullptr;
}

}  // namespace

// The result points into `volumes`, so it is valid only while that vector lives unchanged.
const FileInfo *findFileAnywhere(const std::vector<VolumeInfo> &volumes, const EFI_GUID &name) {
  return findInVolumes(volumes, name);
}

std::vector<std::filesystem::path> extractSections(const std::vector<SectionInfo> &sections,
                                                   const std::filesystem::path &directory) {
  std::vector<std::filesystem::path> written;
  extractInto(sections, directory, written);
  return written;
}

}  // namespace image::compress
