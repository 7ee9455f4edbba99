// A manifest's volumes and their files: modules (from image files or the
// build's sample modules, PE32 or TE, depex, compression, alignment), the a
// priori file, the layout file and volumes nested in files.
#pragma once

#include <vector>

#include "flash_layout_table.h"
#include "image/manifest/manifest_reader.h"
#include "image/volume.h"

namespace image::manifest {

// The fields of a volume table other than where it lies. `layout` is the
// table a layout file carries.
Volume readVolume(ManifestReader &reader, const toml::table &row, const std::vector<FLASH_LAYOUT_ENTRY> &layout,
                  const std::vector<std::string_view> &placement_fields = {});

}  // namespace image::manifest
