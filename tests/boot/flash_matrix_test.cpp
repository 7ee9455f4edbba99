// A bounded sample of the corrupt-flash boot matrix: damaged demo images,
// each booted in a child process, must end as the firmware ends a boot (its
// dead loop, the hand-off to the DXE core, a reset): no fault or bound the
// board caught, no crash, no hang, no write outside what the firmware owns
// (flash is mapped read-only; CMOS bits no owner holds and RAM nothing gave
// the boot are checked after it).
#include <gtest/gtest.h>

#include <set>

#include "image/hex_text.h"
#include "image/section.h"
#include "peims/fault_modes.h"
#include "peims/sample_guids.h"
#include "scenarios/demo_image.h"
#include "tools/flash_matrix/matrix_run.h"

namespace {

const scenarios::DemoImage &demo() {
  static const scenarios::DemoImage image = [] {
    std::optional<std::string> dir = scenarios::sampleModuleDir();
    if (!dir) throw std::runtime_error("built without the sample modules");
    return scenarios::buildDemoImage(*dir);
  }();
  return image;
}

// The demo image with the fault module in its boot volume, before memory,
// misbehaving as `mode` says.
scenarios::DemoImage demoWithFaultModule(uint8_t mode) {
  return scenarios::buildDemoImage(
      *scenarios::sampleModuleDir(), [&](image::Volume &boot, std::vector<scenarios::ModuleFile> &modules) {
        scenarios::DemoModule fault{SAMPLE_FAULT_FILE_GUID, "fault", "FaultPeim", EFI_FV_FILETYPE_PEIM,
                                    scenarios::Form::kTe,   nullptr};
        image::Bytes section = image::freeformSubtypeSection(EFI_GUID SAMPLE_FAULT_MODE_GUID, image::Bytes{mode});
        // After the PEI_CORE and a priori files: it runs before memory.
        boot.files.insert(boot.files.begin() + 2,
                          scenarios::moduleFile(fault, *scenarios::sampleModuleDir(), modules, {section}));
      });
}

TEST(FlashMatrix, EveryKindOfRegionIsFoundInTheDemoImage) {
  std::set<std::string> kinds;
  for (const scenarios::FlashRegion &region : scenarios::demoRegions(demo())) {
    kinds.insert(region.kind);
    EXPECT_LE(region.offset + region.length, demo().flash.size()) << region.name;
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"volume header", "file header", "file state", "section header",
                                          "image header", "relocations", "nvram", "dvar", "layout table"}));
}

TEST(FlashMatrix, ASampleOfDamagedBootsEndsAsTheFirmwareEndsABoot) {
  flash_matrix::MatrixRow baseline = flash_matrix::bootDamaged(demo(), demo().flash, 60);
  ASSERT_TRUE(baseline.sound) << baseline.outcome;
  ASSERT_TRUE(baseline.memory_installed && baseline.dispatch_ended);
  // Every 7th case: 7 is prime to the three damages, so each damage and
  // each kind of region is among them.
  std::vector<flash_matrix::MatrixRow> rows = flash_matrix::runMatrix(demo(), 60, {.every = 7});
  ASSERT_GT(rows.size(), 30u);
  std::set<scenarios::Damage> damages;
  size_t changed = 0;
  for (const flash_matrix::MatrixRow &row : rows) {
    EXPECT_TRUE(row.sound) << row.region.name << ", " << scenarios::damageName(row.damage) << ": " << row.outcome;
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
    scenarios::DemoImage image = demoWithFaultModule(c.mode);
    flash_matrix::MatrixRow row = flash_matrix::bootDamaged(image, image.flash, 60);
    EXPECT_FALSE(row.sound) << row.outcome;
    EXPECT_TRUE(c.outcomes.count(row.outcome)) << row.outcome;
  }
}

// A boot that writes where it has no right to fails its case, with the
// place and the module that wrote there; the same module doing nothing
// wrong passes.
TEST(FlashMatrix, AStrayWriteFailsTheCaseWithItsPlaceAndItsModule) {
  struct Case {
    uint8_t mode;
    std::string outcome;
    std::vector<std::string> detail;
  };
  const Case cases[] = {
      {SAMPLE_FAULT_NONE, "handed off", {}},
      {SAMPLE_FAULT_STRAY_CMOS_WRITE, "stray write", {"CMOS register 0x20, bits 0x5A (0x00 to 0x5A)", "FaultPeim"}},
      {SAMPLE_FAULT_STRAY_MEMORY_WRITE,
       "stray write",
       {"memory at " + image::hexText(SAMPLE_FAULT_STRAY_MEMORY_ADDRESS, 8)}},
      {SAMPLE_FAULT_WRITE_OWN_CODE, "fault: write to read-only memory", {"at 0xFF", "FaultPeim"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    scenarios::DemoImage image = demoWithFaultModule(c.mode);
    flash_matrix::MatrixRow row = flash_matrix::bootDamaged(image, image.flash, 60);
    EXPECT_EQ(row.outcome, c.outcome) << row.detail;
    EXPECT_EQ(row.sound, c.detail.empty());
    for (const std::string &part : c.detail) EXPECT_NE(row.detail.find(part), std::string::npos) << row.detail;
  }
}

// Found by the matrix: with the DXE volume's header damaged the DXE IPL
// finds no DXE core and returns twice; the core's main routine then
// returned on the stack the switch to memory had made, into nothing.
TEST(FlashMatrix, ADxeVolumeThatCannotBeReadEndsInTheCoresHalt) {
  const std::string name = "volume " + image::hexText(0xFFEC0000) + " header";
  for (const scenarios::FlashRegion &region : scenarios::demoRegions(demo())) {
    if (region.name != name) continue;
    for (scenarios::Damage damage : scenarios::kDamages) {
      image::Bytes flash = demo().flash;
      scenarios::applyDamage(flash, region, damage);
      flash_matrix::MatrixRow row = flash_matrix::bootDamaged(demo(), flash, 60);
      EXPECT_EQ(row.outcome, "halted") << scenarios::damageName(damage);
      EXPECT_TRUE(row.memory_installed);
    }
    return;
  }
  FAIL() << "no region " << name;
}

}  // namespace
