/*
 * Composes the demo flash image by two routes, in code and from the manifest, and compares them
 * byte by byte. Linking the manifest's unlinked image afterwards must give the same flash again.
 */
#include <gtest/gtest.h>

#include "tools/peisim/demo_image.h"
#include "tools/peisim/manifest_input.h"

TEST(DemoEquality, ManifestGivesTheBuiltInComposition) {
  std::optional<std::string> dir = peisim::sampleModuleDir();
  ASSERT_TRUE(dir);
  peisim::DemoImage old = peisim::buildDemoImage(*dir);
  image::ManifestImage made = peisim::composeManifestFile(peisim::demoManifestPath(), true);
  ASSERT_EQ(old.flash.size(), made.flash.size());
  size_t differ = 0, first = 0;
  for (size_t i = 0; i < old.flash.size(); i++) {
    if (old.flash[i] != made.flash[i]) {
      if (!differ) first = i;
      differ++;
    }
  }
  // The constant is 4 GiB less 6 MiB, so a first difference at offset 0x10 prints as 0xFFA00010.
  EXPECT_EQ(differ, 0u) << "first at 0x" << std::hex << first + 0xFFA00000;
  EXPECT_EQ(old.recovery_volume, made.recovery_volume);
  EXPECT_EQ(old.boot_volume, made.boot_volume);
  EXPECT_EQ(old.modules.size(), made.modules.size());
  image::Bytes unlinked = peisim::composeManifestFile(peisim::demoManifestPath(), false).flash;
  peisim::linkModules(unlinked);
  EXPECT_EQ(unlinked, old.flash);
}
