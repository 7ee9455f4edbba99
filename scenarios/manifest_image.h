// Flash images composed from manifests the way a boot needs them: the demo
// board's (boards/demo.toml), the q35 machine's (boards/q35.toml) and any
// other, with the build's modules.
#pragma once

#include <optional>
#include <string>

#include "image/manifest/manifest.h"

namespace scenarios {

// Where the demo board's manifest lies; PEISIM_DEMO_MANIFEST overrides it.
std::string demoManifestPath();
// Where the manifest of the image for QEMU's q35 machine lies
// (boards/q35.toml); PEISIM_Q35_MANIFEST overrides it.
std::string q35ManifestPath();

// Where the ia32 build put its products (peims/ and qemu/ below it);
// PEISIM_IA32_DIR overrides it. nullopt when this program was built without.
std::optional<std::string> ia32BuildDir();

// Composes the manifest with the build's modules: the sample modules for
// x64, the ia32 build's peims/ and qemu/ for ia32 (unless `extra` names
// directories of its own for an architecture). With `link`, its modules are
// linked to this program before they are packed (linkModules), as a boot
// needs, compressed ones too; without, the image is as a build writes it to
// a file. Throws image::ImageError naming the file and line.
image::ManifestImage composeManifestFile(const std::string &path, bool link, const image::ManifestOptions &extra = {});

}  // namespace scenarios
