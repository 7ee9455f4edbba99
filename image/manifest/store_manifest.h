// A manifest's stores: the NVRAM store (default sets, the main and backup
// copies with their states and record logs) and the DVAR store (copies A
// and B with their states and records), placed where the firmware reads them.
#pragma once

#include "image/flash.h"
#include "image/manifest/manifest_reader.h"

namespace image::manifest {

void placeNvram(ManifestReader &reader, const toml::table &nvram, FlashImage &flash);
void placeDvar(ManifestReader &reader, const toml::table &dvar, FlashImage &flash);

}  // namespace image::manifest
