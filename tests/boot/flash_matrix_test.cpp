// A bounded sample of the corrupt-flash boot matrix: damaged demo images,
// each booted in a child process, must end as the firmware ends a boot (its
// dead loop, the hand-off to the DXE core, a reset): no fault or bound the
// board caught, no crash, no hang, no write outside what the firmware owns
// (flash is mapped read-only, and the sanitizer build checks the rest).
#include <gtest/gtest.h>

#include <set>

#include "image/hex_text.h"
#include "image/section.h"
#include "peims/fault_modes.h"
#include "peims/sample_guids.h"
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
                                          "image header", "relocations", "nvram", "dvar", "layout table"}));
}

TEST(FlashMatrix, ASampleOfDamagedBootsEndsAsTheFirmwareEndsABoot) {
  peisim::MatrixRow baseline = peisim::bootDamaged(demo(), demo().flash, 60);
  ASSERT_TRUE(baseline.sound) << baseline.outcome;
  ASSERT_TRUE(baseline.memory_installed && baseline.dispatch_ended);
  // Every 7th case: 7 is prime to the three damages, so each damage and
  // each kind of region is among them.
  std::vector<peisim::MatrixRow> rows = peisim::runMatrix(demo(), 60, {.every = 7});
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

// The board catches what the firmware does wrong and ends the boot, so the
// child exits normally: the matrix must still count it against the firmware.
TEST(FlashMatrix, AFaultOrAHangTheBoardCaughtIsNoSoundBoot) {
  // A port polled forever meets whichever bound comes first: the port
  // accesses, or the processor time on a slow (sanitized) build.
  struct Case {
    uint8_t mode;
    std::set<std::string> outcomes;
  };
  for (Case c : {Case{SAMPLE_FAULT_DIVIDE_BY_ZERO, {"fault: divide by zero"}},
                 Case{SAMPLE_FAULT_POLLS_FOREVER, {"fault: port access limit", "fault: time limit"}}}) {
    peisim::DemoImage image = peisim::buildDemoImage(
        *peisim::sampleModuleDir(), [&](image::Volume &boot, std::vector<peisim::ModuleFile> &modules) {
          peisim::DemoModule fault{SAMPLE_FAULT_FILE_GUID, "fault",           "FaultPeim",
                                   EFI_FV_FILETYPE_PEIM,   peisim::Form::kTe, nullptr};
          image::Bytes mode = image::freeformSubtypeSection(EFI_GUID SAMPLE_FAULT_MODE_GUID, image::Bytes{c.mode});
          // After the PEI_CORE and a priori files: it runs before memory.
          boot.files.insert(boot.files.begin() + 2,
                            peisim::moduleFile(fault, *peisim::sampleModuleDir(), modules, {mode}));
        });
    peisim::MatrixRow row = peisim::bootDamaged(image, image.flash, 60);
    EXPECT_FALSE(row.sound) << row.outcome;
    EXPECT_TRUE(c.outcomes.count(row.outcome)) << row.outcome;
  }
}

// Found by the matrix: with the DXE volume's header damaged the DXE IPL
// finds no DXE core and returns twice; the core's main routine then
// returned on the stack the switch to memory had made, into nothing.
TEST(FlashMatrix, ADxeVolumeThatCannotBeReadEndsInTheCoresHalt) {
  const std::string name = "volume " + image::hexText(0xFFEC0000) + " header";
  for (const peisim::FlashRegion &region : peisim::demoRegions(demo())) {
    if (region.name != name) continue;
    for (peisim::Damage damage : peisim::kDamages) {
      image::Bytes flash = demo().flash;
      peisim::applyDamage(flash, region, damage);
      peisim::MatrixRow row = peisim::bootDamaged(demo(), flash, 60);
      EXPECT_EQ(row.outcome, "halted") << peisim::damageName(damage);
      EXPECT_TRUE(row.memory_installed);
    }
    return;
  }
  FAIL() << "no region " << name;
}

}  // namespace
