// The switch to permanent memory in whole boots of small images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "board/board.h"
#include "board/memory_map.h"
#include "core/debug_events.h"
#include "core/memory_services.h"
#include "core/ppi_database.h"
#include "image/depex.h"
#include "image/flash.h"
#include "image/guid.h"
#include "image/pe_layout.h"
#include "image/section.h"
#include "image/te_converter.h"
#include "image/volume.h"
#include "peims/sample_guids.h"
#include "scenarios/demo_image.h"
#include "tests/support/core_harness.h"
#include "tests/support/status_code_recorder.h"
#include "tools/peisim/model/dispatch_log.h"

namespace {

using image::Bytes;

// Start of the only volume in these boots, 1 MiB below 4 GiB. The volume reaches from here to the
// top of the flash.
constexpr uint64_t kBootVolume = 0xFFF00000;

// Builds a PEIM file from a sample module: the .efi file is laid out to execute in place,
// converted to TE and wrapped in a section. A non-empty depex goes in front as a section of its
// own. The module directory is an optional that is dereferenced without a check, so callers must
// first assert that it has a value.
image::FfsFile teModule(const char *module, EFI_GUID name, const std::string &depex = "") {
  Bytes pe = image::executeInPlaceLayout(image::readFile(*scenarios::sampleModuleDir() + "/" + module + ".efi"));
  std::vector<Bytes> sections;
  if (!depex.empty()) sections.push_back(image::peiDepexSection(image::assembleDepex(depex)));
  sections.push_back(image::teSection(image::convertToTe(pe)));
  return {.name = name, .type = EFI_FV_FILETYPE_PEIM, .body = image::sectionStream(sections), .image_alignment = 64};
}

// Boots a flash image that holds just this volume and decodes the debug events into a log. The
// volume is taken by value because its length is filled in here. The board is one shared instance,
// so each call loads its own flash before booting.
peisim::DispatchLog bootVolume(image::Volume volume) {
  image::FlashImage flash;
  volume.length = flash.top() - kBootVolume;
  flash.placeVolume(kBootVolume, volume);
  board::Board &board = board::Board::instance();
  board.loadFlash(flash.bytes());
  board::BootOptions options;
  options.boot_volume = static_cast<uint32_t>(kBootVolume);
  return peisim::decodeDispatchLog(board.boot(options).debug_events, {});
}

TEST(MemorySwitch, WithoutACoreFileTheRunningImageContinuesOnTheNewStack) {
  ASSERT_TRUE(scenarios::sampleModuleDir().has_value());
  image::Volume volume;
  volume.files.push_back(teModule("memory_init", EFI_GUID SAMPLE_MEMORY_FILE_GUID));
  volume.files.push_back(teModule("ppi_provider", EFI_GUID SAMPLE_PROVIDER_FILE_GUID));
  peisim::DispatchLog log = bootVolume(volume);

  ASSERT_TRUE(log.memory_switch.has_value());
  EXPECT_FALSE(log.memory_switch->loaded_copy);
  // The volume holds only PEIMs, so there is no core file to load a copy from. The file is
  // reported as 0, while the entry point must still be known, because the running image goes on
  // from there.
  EXPECT_EQ(log.memory_switch->core_file, 0u);
  EXPECT_NE(log.memory_switch->core_entry, 0u);
  ASSERT_EQ(log.starts.size(), 2u);
  EXPECT_FALSE(log.starts[1].in_place) << "the PEIM after the switch is loaded into memory";
  EXPECT_TRUE(log.ended);
}

TEST(MemorySwitch, APeimThatRegistersAfterMemoryIsStartedAgainAtOnce) {
  ASSERT_TRUE(scenarios::sampleModuleDir().has_value());
  image::Volume volume;
  volume.files.push_back(teModule("memory_init", EFI_GUID SAMPLE_MEMORY_FILE_GUID));
  volume.files.push_back(teModule("shadow", EFI_GUID SAMPLE_SHADOW_FILE_GUID));
  peisim::DispatchLog log = bootVolume(volume);
  // One start for memory_init and two for shadow: the normal dispatch, then the repeat. Memory is
  // already installed when shadow registers, so the repeat needs no later pass and no second load.
  ASSERT_EQ(log.starts.size(), 3u);
  EXPECT_EQ(log.starts[1].kind, "dispatch");
  EXPECT_EQ(log.starts[2].kind, "shadow-now");
  EXPECT_EQ(log.starts[1].entry, log.starts[2].entry) << "the same copy's entry point, called again";
}

// What InstallPeiMemory and the switch make of ranges from none to the
// demo's: a range must hold the stack, the HOB list and the stack HOB; one
// that holds exactly that leaves no pool for the switch, which reports it
// and stops, without writing over the HOB list.
TEST(MemorySwitch, RangesTooSmallAreRefusedAndASwitchWithoutPoolStopsSafely) {
  // kRefused means PeiInstallPeiMemory fails and nothing moves. kSwitchFailed means it succeeds
  // but the switch stops with a report. kSwitched means the switch goes through.
  enum class Outcome { kRefused, kSwitchFailed, kSwitched };
  struct Case {
    const char *name;
    int64_t length;  // below 0: that far from exactly enough
    Outcome outcome;
  };
  const Case cases[] = {
      {"none", 0, Outcome::kRefused},
      {"one page", 0x1000, Outcome::kRefused},
      {"one byte short", -1, Outcome::kRefused},
      {"exactly enough", 0, Outcome::kSwitchFailed},
      {"the demo's", 0x08000000, Outcome::kSwitched},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh harness for each case, since an accepted range moves the list and marks memory as
    // installed.
    test::CoreHarness harness(test::CoreHarness::Setup::kFirstEntry);
    test::StatusCodeRecorder recorder;
    ASSERT_EQ(PeiInstallPpi(harness.services(), recorder.descriptor()), EFI_SUCCESS);
    // A list of the size hook list A leaves, more than a page.
    void *pool = nullptr;
    ASSERT_EQ(PeiAllocatePool(harness.services(), 0x1800, &pool), EFI_SUCCESS);
    EFI_HOB_HANDOFF_INFO_TABLE *old_phit = harness.phit();
    // Counts the end HOB too, because free memory begins after it.
    const uint64_t used = old_phit->EfiFreeMemoryBottom - reinterpret_cast<uintptr_t>(old_phit);
    // What the stack does not take must hold the list and the stack HOB;
    // the stack takes half, down to a multiple of 16 bytes.
    auto holds = [&](uint64_t length) {
      return length - (length / 2 & ~uint64_t{15}) >= used + sizeof(EFI_HOB_MEMORY_ALLOCATION);
    };
    // Twice the need is always enough but may be too much, as rounding the stack down leaves extra
    // bytes for the list. With a need of 0x1900, the search starts at 0x3200 and stops at 0x31F0:
    // the stack takes 0x18F0 and leaves 0x1900, while 0x31EF would leave only 0x18FF.
    uint64_t exact = 2 * (used + sizeof(EFI_HOB_MEMORY_ALLOCATION));
    while (holds(exact - 1)) exact--;
    // The negative length is converted to unsigned and the sum wraps, so -1 gives exact minus 1.
    // The "exactly enough" case has 0 in the table and gets its length from the next line.
    uint64_t length = c.length < 0 ? exact + c.length : c.length;
    if (c.outcome == Outcome::kSwitchFailed) length = exact;

    EFI_STATUS status = EFI_SUCCESS;
    // The switch does not come back to its caller, so it runs as firmware, where a dead loop ends
    // the run with a report. The status is stored through the capture because the lambda cannot
    // return it after a switch.
    board::BootReport report = harness.board().runAsFirmware([&] {
      status = PeiInstallPeiMemory(harness.services(), board::kPermanentRamBase, length);
      if (harness.core()->SwitchPending) PeiSwitchToPermanentMemory(harness.handOff(), harness.core());
    });
    // Read again after the run, since an accepted range has changed HobList.
    const EFI_HOB_HANDOFF_INFO_TABLE *phit = harness.core()->HobList;
    if (c.outcome == Outcome::kRefused) {
      EXPECT_EQ(status, EFI_OUT_OF_RESOURCES);
      EXPECT_FALSE(harness.core()->MemoryInstalled);
      EXPECT_EQ(phit, old_phit) << "the list stays where it was";
      // A refusal leaves SwitchPending clear, so the switch is not called and the lambda simply
      // returns.
      EXPECT_EQ(report.end, board::BootEnd::kReturned);
      continue;
    }
    EXPECT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(phit), board::kPermanentRamBase + harness.core()->StackSize);
    bool failed =
        std::count(recorder.codes().begin(), recorder.codes().end(), test::ReportedCode{0x80000002, 0x030F8004}) == 1;
    bool switched = std::any_of(report.debug_events.begin(), report.debug_events.end(),
                                [](const board::DebugEvent &e) { return e.event == PEI_DEBUG_EVENT_MEMORY_SWITCH; });
    EXPECT_EQ(failed, c.outcome == Outcome::kSwitchFailed);
    EXPECT_EQ(switched, c.outcome == Outcome::kSwitched);
    // Both accepted outcomes end in a dead loop, so only the status code and the debug event above
    // tell them apart.
    EXPECT_EQ(report.end, board::BootEnd::kDeadLoop);
    // The PHIT and the HOB after it are as InstallPeiMemory left them.
    EXPECT_EQ(phit->Header.HobType, EFI_HOB_TYPE_HANDOFF);
    EXPECT_EQ(phit->Header.HobLength, sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
    EXPECT_EQ(phit->EfiMemoryBottom, board::kPermanentRamBase);
    // The HOB right behind the PHIT is close to the stack's upper end. A type of 0 here would mean
    // that the start of the list had been overwritten.
    auto *next = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(phit + 1);
    EXPECT_NE(next->HobType, 0u);
    EXPECT_LE(phit->EfiFreeMemoryBottom, phit->EfiFreeMemoryTop);
  }
}

}  // namespace
