// Writes the sections of a file into a directory so they can be looked at:
// data sections as files, encapsulations as directories of their contents.
#pragma once

#include <filesystem>
#include <vector>

#include "image/reader.h"

namespace image::compress {

// Names follow the position and type: "0_PE32.bin", "1_COMPRESSION/0_TE.bin".
// An encapsulation that could not be expanded is written as its encoded
// payload ("1_COMPRESSION.bin"). Returns the files written, in order.
// Throws ImageError when the directory cannot be written.
std::vector<std::filesystem::path> extractSections(const std::vector<SectionInfo> &sections,
                                                   const std::filesystem::path &directory);

// The first file of that name, depth first, also in volumes nested in
// sections (an FV image, possibly compressed); nullptr when there is none.
const FileInfo *findFileAnywhere(const std::vector<VolumeInfo> &volumes, const EFI_GUID &name);

}  // namespace image::compress
