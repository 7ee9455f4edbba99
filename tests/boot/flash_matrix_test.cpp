// A bounded sample of the corrupt-flash boot matrix: damaged demo images,
// each booted in a child process, must end in the firmware's own halt: no
// crash, no hang, no write outside what the firmware owns (flash is mapped
// read-only, and the sanitizer build checks the rest).
#include <gtest/gtest.h>

#include <set>

#include "tools/peisim/corrupt_flash.h"

namespace {

const peisim::DemoImage &demo() {
  static const peisim::DemoImage image = [] {
    std::optional<std::string> dir = peisim::sampleModuleDir();
    if (!dir) throw std::runtime_error("built without the sample modules");
    return peisim::buildDemoImage(*dir);
  }();
  return image;
}

TEST(FlashMatrix, EveryKindOfRegionIsFoundInTheDemoImage) {
  std::set<std::string> kinds;
  for (const peisim::FlashRegion &region : peisim::demoRegions(demo())) {
    kinds.insert(region.kind);
    EXPECT_LE(region.offset + region.length, demo().flash.size()) << region.name;
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"volume header", "file header", "file state", "section header",
                                          "image header", "relocations", "nvram"}));
}

TEST(FlashMatrix, ASampleOfDamagedBootsEndsInTheFirmwaresOwnHalt) {
  peisim::MatrixRow baseline = peisim::bootDamaged(demo(), demo().flash, 60);
  ASSERT_EQ(baseline.outcome, "halted");
  ASSERT_TRUE(baseline.memory_installed && baseline.dispatch_ended);
  // Every 7th case: 7 is prime to the three damages, so each damage and
  // each kind of region is among them.
  std::vector<peisim::MatrixRow> rows = peisim::runMatrix(demo(), 60, 7);
  ASSERT_GT(rows.size(), 30u);
  std::set<peisim::Damage> damages;
  size_t changed = 0;
  for (const peisim::MatrixRow &row : rows) {
    EXPECT_TRUE(row.sound) << row.region.name << ", " << peisim::damageName(row.damage) << ": " << row.outcome;
    damages.insert(row.damage);
    changed += row.peims_started != baseline.peims_started || row.memory_installed != baseline.memory_installed;
  }
  EXPECT_EQ(damages.size(), 3u);
  EXPECT_GT(changed, rows.size() / 4) << "damage changes what the boot does";
}

}  // namespace
