// Manifests as peisim reads them: the demo board's (boards/demo.toml), and
// any other a command is given in place of a flash image.
#pragma once

#include <string>

#include "image/manifest/manifest.h"

namespace peisim {

// Where the demo board's manifest lies; PEISIM_DEMO_MANIFEST overrides it.
std::string demoManifestPath();

// A file name that names a manifest rather than a flash image.
bool isManifestPath(const std::string &path);

// Composes the manifest with the build's sample modules (unless `extra`
// names a directory of its own). With `link`, its
// modules are linked to this program before they are packed (linkModules),
// as a boot needs, compressed ones too; without, the image is as a build
// writes it to a file. Throws image::ImageError naming the file and line.
image::ManifestImage composeManifestFile(const std::string &path, bool link, const image::ManifestOptions &extra = {});

}  // namespace peisim
