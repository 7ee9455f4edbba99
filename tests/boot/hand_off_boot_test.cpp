// Boots of the demo image to their end: the hand-off to the sample DXE core
// in long mode on each boot path, as the board and peisim see it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "core/ppi_database.h"
#include "image/guid.h"
#include "memory_type_information.h"
#include "peims/sample_guids.h"
#include "ppi/end_of_pei.h"
#include "ppi/loaded_image.h"
#include "scenarios/board_requests.h"
#include "scenarios/demo_image.h"
#include "scenarios/scenario.h"
#include "tools/peisim/model/hand_off.h"

namespace {

// Both the module HOB's name and the GUID behind the loaded-image PPI's file handle have to equal
// this.
constexpr EFI_GUID kDxeCoreFile = SAMPLE_DXE_CORE_FILE_GUID;

// Built on the first call and shared by the tests after it. If the build throws, the static stays
// uninitialised and the next call tries again.
const scenarios::DemoImage &demo() {
  static const scenarios::DemoImage image = [] {
    std::optional<std::string> dir = scenarios::sampleModuleDir();
    if (!dir) throw std::runtime_error("built without the sample modules");
    return scenarios::buildDemoImage(*dir);
  }();
  return image;
}

// The defaults describe a normal boot without a recovery medium, so a test names only what it
// changes.
struct DemoRun {
  // Looked up with at() in bootModeNames(), so it has to be one of the names there.
  std::string boot_mode = "normal";
  bool recovery_medium = false;
  board::CpuFeatures cpu;
};

// hand_off may be empty: a test first checks how the boot ended, or the optional itself, before it
// looks inside.
struct DemoEnd {
  board::BootReport report;
  std::optional<peisim::HandOff> hand_off;
  // Status code values in the order reported.
  std::vector<uint32_t> codes;
};

// The board is one instance shared by all tests, so CMOS, medium and flash are set anew here and
// no run depends on the one before it.
DemoEnd bootDemo(const DemoRun &run) {
  board::Board &board = board::Board::instance();
  // This has to come before requestBootMode: the request is kept in CMOS, and restoring afterwards
  // would wipe it.
  board.cmos().restoreFactoryState();
  scenarios::requestBootMode(board.cmos(), scenarios::bootModeNames().at(run.boot_mode));
  board.recoveryMedium().insert(run.recovery_medium ? demo().recovery_volume : image::Bytes{});
  board.loadFlash(demo().flash);
  board::BootOptions options;
  options.boot_volume = static_cast<uint32_t>(demo().boot_volume);
  options.cpu = run.cpu;
  DemoEnd end;
  end.report = board.boot(options);
  board.recoveryMedium().remove();
  end.hand_off = peisim::inspectHandOff(end.report, demo().modules);
  for (const board::BoardEvent &event : end.report.events) {
    if (event.kind == board::EventKind::kStatusCodeBegin) end.codes.push_back(event.value);
  }
  return end;
}

// The services pointer the boot left is used as a host pointer, so tests can call the PEI core's
// own services after the boot has ended. It belongs to the boot just run; another bootDemo uses
// the same board again.
const EFI_PEI_SERVICES **servicesAfter(const DemoEnd &end) {
  return reinterpret_cast<const EFI_PEI_SERVICES **>(uintptr_t{end.report.services_pointer});
}

// The codes from the DXE IPL's entry on.
std::vector<uint32_t> fromDxeIpl(const DemoEnd &end) {
  // If the entry code was never reported, find gives end() and the result is empty, so the
  // comparison with the expected codes fails cleanly.
  auto entry = std::find(end.codes.begin(), end.codes.end(), 0x03021001u);
  return {entry, end.codes.end()};
}

// Gives the first match in list order, or null. An empty name matches any HOB of the type. The
// pointer leads into hand_off, which has to outlive it.
const peisim::DecodedHob *findHob(const peisim::HandOff &hand_off, uint16_t type, const std::string &name = "") {
  for (const peisim::DecodedHob &hob : hand_off.hob_list.hobs) {
    if (hob.type == type && (name.empty() || hob.name == name)) return &hob;
  }
  return nullptr;
}

// A missing field throws with its name, so a renamed field does not pass for an empty value.
const nlohmann::ordered_json &field(const peisim::DecodedHob &hob, const std::string &name) {
  for (const peisim::Field &field : hob.fields) {
    if (field.name == name) return field.value;
  }
  throw std::runtime_error("no field " + name);
}

// The volume HOB of the recovery medium's volume, copied into memory by the
// recovery module.
const peisim::DecodedHob *recoveryVolumeHob(const peisim::HandOff &hand_off) {
  // The copy is told from other volumes by its length, which equals the medium's, and by a base
  // from the start of permanent RAM up to, but not including, the flash.
  for (const peisim::DecodedHob &hob : hand_off.hob_list.hobs) {
    if (hob.type != EFI_HOB_TYPE_FV) continue;
    uint64_t base = field(hob, "volume")["base"];
    uint64_t length = field(hob, "volume")["length"];
    if (length == demo().recovery_volume.size() && base >= board::kPermanentRamBase && base < board::kFlashBase) {
      return &hob;
    }
  }
  return nullptr;
}

// PublishFlashVolumes leaves the layout copy.
bool flashVolumesPublished(const peisim::HandOff &hand_off) {
  // Judged by this one GUID HOB; the volume HOBs themselves are not looked at.
  return findHob(hand_off, EFI_HOB_TYPE_GUID_EXTENSION, "FLASH_LAYOUT_HOB") != nullptr;
}

TEST(DemoHandOff, ANormalBootEntersTheDxeCoreIn64BitModeWithTheHobListInItsFirstArgument) {
  DemoEnd end = bootDemo({});
  ASSERT_EQ(end.report.end, board::BootEnd::kHandedOff);
  ASSERT_TRUE(end.hand_off.has_value());
  const board::LongModeLanding &landing = end.hand_off->landing;
  // The processor sets LMA itself once long mode is enabled and paging is on, so this bit shows
  // the mode is active and not merely requested.
  EXPECT_EQ(landing.efer & board::kEferLma, board::kEferLma);
  EXPECT_EQ(landing.cr0 & board::kCr0Pg, board::kCr0Pg);
  // Selector 0x38 is entry 7 of the GDT (0x38 / 8) at privilege level 0.
  EXPECT_EQ(landing.cs, 0x38);

  // RCX held the core's HOB list, and the DXE core saw it as its argument.
  const EFI_PEI_SERVICES **services = servicesAfter(end);
  void *hob_list = nullptr;
  ASSERT_EQ((*services)->GetHobList(services, &hob_list), EFI_SUCCESS);
  EXPECT_EQ(landing.rcx, reinterpret_cast<uintptr_t>(hob_list));
  ASSERT_TRUE(end.hand_off->dxe_summary.has_value());
  const SAMPLE_DXE_SUMMARY &summary = *end.hand_off->dxe_summary;
  EXPECT_EQ(summary.HobList, landing.rcx);
  EXPECT_GE(summary.StackAddress, board::kPermanentRamBase) << "on a stack in permanent RAM";
  // Widened before the addition, so the end of RAM cannot wrap in 32 bits.
  EXPECT_LT(summary.StackAddress, uint64_t{board::kPermanentRamBase} + board::kPermanentRamSize);

  // The module HOB names the file that loaded, as the loaded-image PPI does.
  ASSERT_TRUE(summary.ModuleFound);
  EXPECT_TRUE(image::sameGuid(summary.ModuleName, kDxeCoreFile));
  EXPECT_EQ(summary.ModuleEntryPoint, landing.entry_point);
  constexpr EFI_GUID loaded_image_guid = LOADED_IMAGE_PPI_GUID;
  void *ppi = nullptr;
  ASSERT_EQ(PeiLocatePpi(services, &loaded_image_guid, 0, nullptr, &ppi), EFI_SUCCESS);
  // Instance 1 must be missing: the PPI was replaced, and no second one stands beside the first.
  EXPECT_EQ(PeiLocatePpi(services, &loaded_image_guid, 1, nullptr, nullptr), EFI_NOT_FOUND) << "reinstalled";
  const auto *image = static_cast<const LOADED_IMAGE_PPI *>(ppi);
  EXPECT_EQ(image->ImageAddress, summary.ModuleBase);
  EXPECT_EQ(image->ImageSize, summary.ModuleLength);
  // The handle is the address of the file's header, which begins with the file's name GUID, so it
  // can be read as one.
  EXPECT_TRUE(image::sameGuid(*static_cast<const EFI_GUID *>(image->FileHandle), kDxeCoreFile));
  constexpr EFI_GUID end_of_pei_guid = EFI_PEI_END_OF_PEI_PHASE_PPI_GUID;
  EXPECT_EQ(PeiLocatePpi(services, &end_of_pei_guid, 0, nullptr, nullptr), EFI_SUCCESS);

  // No variable holds the memory type information: the 64 default bytes.
  EXPECT_EQ(summary.MemoryTypeInformationSize, 64u);
  const peisim::DecodedHob *types = findHob(*end.hand_off, EFI_HOB_TYPE_GUID_EXTENSION, "EFI_MEMORY_TYPE_INFORMATION");
  ASSERT_NE(types, nullptr);
  EXPECT_EQ(field(*types, "entries").size(), 8u);
  // 0x600 pages of 4 KiB are 6 MiB. The index is the entry's place in the table.
  EXPECT_EQ(field(*types, "entries")[5]["pages"], 0x600);

  // The whole tail is compared, so an error code reported between the entry and the hand-off fails
  // the test too.
  EXPECT_EQ(fromDxeIpl(end), (std::vector<uint32_t>{0x03021001, 0x03041000}));
}

TEST(DemoHandOff, TheDxeCoresSummaryAgreesWithTheListPeisimDecodes) {
  DemoEnd end = bootDemo({});
  ASSERT_TRUE(end.hand_off && end.hand_off->dxe_summary);
  const SAMPLE_DXE_SUMMARY &summary = *end.hand_off->dxe_summary;
  const std::vector<peisim::DecodedHob> &hobs = end.hand_off->hob_list.hobs;
  ASSERT_EQ(hobs.back().type, EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_TRUE(summary.Complete);
  // The summary leaves out the end-of-list HOB, which peisim decodes as the last element; hence
  // one less.
  EXPECT_EQ(summary.HobCount, hobs.size() - 1);
  for (uint16_t type = 0; type < SAMPLE_DXE_COUNTED_TYPES; type++) {
    EXPECT_EQ(
        summary.CountByType[type],
        std::count_if(hobs.begin(), hobs.end(), [type](const peisim::DecodedHob &hob) { return hob.type == type; }))
        << "type " << type;
  }
  EXPECT_EQ(summary.CountByType[EFI_HOB_TYPE_CPU], 1u) << "the CPU HOB PEIM's";
  EXPECT_EQ(summary.CountByType[EFI_HOB_TYPE_RESOURCE_DESCRIPTOR], 1u) << "the memory PEIM's system memory";
  // The DXE core records one range for each memory allocation HOB and each resource descriptor, so
  // the two counts add up to it.
  EXPECT_EQ(summary.RangeCount, summary.CountByType[EFI_HOB_TYPE_MEMORY_ALLOCATION] +
                                    summary.CountByType[EFI_HOB_TYPE_RESOURCE_DESCRIPTOR]);
  EXPECT_TRUE(end.hand_off->summary_agrees);
}

TEST(DemoHandOff, TheAddressWidthAndPageSizesOfTheProcessorShapeThePageTables) {
  struct Case {
    uint8_t width;
    bool gib_pages;
    uint32_t pages;
  };
  // With 2-MiB pages each GiB takes a page directory: 36 bits are 64 GiB, so 64 directories, one
  // PDPT and one PML4 make 66, and 67 is one more. At 46 bits that would be 65536 directories; 515
  // is one more than the 514 that 512 GiB take, so the mapping stops short of the width. With
  // 1-GiB pages a PDPT covers 512 GiB: 39 bits need 2 tables and 46 bits need 129, and both
  // expected counts are 5 higher.
  for (Case c : {Case{36, false, 67}, Case{46, true, 134}, Case{46, false, 515}, Case{39, true, 7}}) {
    SCOPED_TRACE(testing::Message() << int{c.width} << (c.gib_pages ? " with" : " without") << " 1-GiB pages");
    DemoEnd end = bootDemo({.cpu = {.gib_pages = c.gib_pages, .physical_address_bits = c.width}});
    ASSERT_EQ(end.report.end, board::BootEnd::kHandedOff);
    const peisim::DecodedHob *cpu = findHob(*end.hand_off, EFI_HOB_TYPE_CPU);
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(field(*cpu, "memory_space_bits"), c.width) << "the CPU HOB PEIM read the board's CPUID";
    EXPECT_EQ(end.hand_off->landing.page_tables.table_pages, c.pages);
    // 1-GiB pages appear exactly when the processor offers them.
    EXPECT_EQ(end.hand_off->landing.page_tables.pages_1g != 0, c.gib_pages);
  }
}

TEST(DemoHandOff, AnS3ResumeThatComesBackEndsInAPowerCycle) {
  DemoEnd end = bootDemo({.boot_mode = "s3"});
  EXPECT_EQ(end.report.end, board::BootEnd::kReset);
  EXPECT_EQ(end.report.reset, board::ResetKind::kPowerCycle);
  EXPECT_FALSE(end.report.landing.has_value());
  // No 0x03041000 follows, the code that ends the tail of the boots that do hand off.
  EXPECT_EQ(fromDxeIpl(end), (std::vector<uint32_t>{0x03021001, 0x0303800B})) << "the reset follows the error";
  // bootDemo restores CMOS before the boot and not after it, so this is the value the boot itself
  // left.
  EXPECT_EQ(board::Board::instance().cmos().contents()[SAMPLE_BOOT_MODE_CMOS_REGISTER], 0)
      << "the request acts for one boot";
}

TEST(DemoHandOff, ARecoveryBootLoadsTheDxeCoreFromTheRecoveryMedium) {
  DemoEnd end = bootDemo({.boot_mode = "recovery", .recovery_medium = true});
  ASSERT_EQ(end.report.end, board::BootEnd::kHandedOff);
  EXPECT_EQ(fromDxeIpl(end), (std::vector<uint32_t>{0x03021001, 0x03041000}));
  // The recovery module published the medium's volume in memory; the DXE
  // core's file lies in it, and the flash volumes were not published for DXE.
  const peisim::DecodedHob *volume = recoveryVolumeHob(*end.hand_off);
  ASSERT_NE(volume, nullptr);
  EXPECT_FALSE(flashVolumesPublished(*end.hand_off));
  uint64_t base = field(*volume, "volume")["base"];
  uint64_t length = field(*volume, "volume")["length"];
  EXPECT_EQ(length, demo().recovery_volume.size());
  const EFI_PEI_SERVICES **services = servicesAfter(end);
  constexpr EFI_GUID loaded_image_guid = LOADED_IMAGE_PPI_GUID;
  void *ppi = nullptr;
  ASSERT_EQ(PeiLocatePpi(services, &loaded_image_guid, 0, nullptr, &ppi), EFI_SUCCESS);
  // The handle is the file's address, so the half-open range from base to base + length tells
  // whether the core came from the medium's copy.
  uint64_t file = reinterpret_cast<uintptr_t>(static_cast<const LOADED_IMAGE_PPI *>(ppi)->FileHandle);
  EXPECT_GE(file, base);
  EXPECT_LT(file, base + length);
  EXPECT_EQ(end.hand_off->dxe_summary->BootMode, BOOT_IN_RECOVERY_MODE);
}

TEST(DemoHandOff, FailedRecoveriesGoOnAsNormalBoots) {
  struct Case {
    const char *title;
    DemoRun run;
    std::vector<uint32_t> codes;
  };
  // Both cases report 0x0303800A and still reach 0x03041000. The second has a medium inserted, so
  // its failure cannot come from a missing one.
  const Case cases[] = {
      {"recovery without a medium", {.boot_mode = "recovery"}, {0x03021001, 0x0303800A, 0x03041000}},
      // The demo's recovery module runs in recovery boots only.
      {"flash update: no recovery module",
       {.boot_mode = "flash-update", .recovery_medium = true},
       {0x03021001, 0x03038009, 0x0303800A, 0x03041000}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    DemoEnd end = bootDemo(c.run);
    ASSERT_EQ(end.report.end, board::BootEnd::kHandedOff);
    EXPECT_EQ(fromDxeIpl(end), c.codes);
    // No copy of the medium in RAM and the layout HOB present: DXE gets the flash volumes, as in a
    // normal boot.
    EXPECT_EQ(recoveryVolumeHob(*end.hand_off), nullptr);
    EXPECT_TRUE(flashVolumesPublished(*end.hand_off));
  }
}

}  // namespace
