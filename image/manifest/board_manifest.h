// A manifest's [board]: the RAM, temporary RAM, processor, boot mode and
// initial CMOS of the board the image is made for.
#pragma once

#include "image/manifest/manifest_reader.h"

namespace image::manifest {

BoardSettings readBoard(ManifestReader &reader, const toml::table &board);

}  // namespace image::manifest
