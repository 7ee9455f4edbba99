// End-to-end boots of the demo image: real PEIMs made by the cross compiler,
// packed by the image tools, dispatched by the core on the board.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/memory_map.h"
#include "core/ppi_database.h"
#include "image/guid.h"
#include "peims/sample_guids.h"
#include "scenarios/demo_image.h"
#include "tools/peisim/model/device_output.h"
#include "tools/peisim/model/dispatch_log.h"

namespace {

using peisim::DispatchLog;
using peisim::DispatchStep;

struct DemoBoot {
  board::BootReport report;
  DispatchLog log;
};

// One boot of the demo image, shared by the tests of this file.
const DemoBoot &demoBoot() {
  static DemoBoot boot = [] {
    std::optional<std::string> dir = scenarios::sampleModuleDir();
    if (!dir) throw std::runtime_error("built without the sample modules");
    scenarios::DemoImage demo = scenarios::buildDemoImage(*dir);
    board::Board &board = board::Board::instance();
    board.loadFlash(demo.flash);
    board::BootOptions options;
    options.boot_volume = static_cast<uint32_t>(demo.boot_volume);
    DemoBoot result;
    result.report = board.boot(options);
    result.log = peisim::decodeDispatchLog(result.report.debug_events, demo.modules);
    return result;
  }();
  return boot;
}

// Looks a PPI up in the database the boot left behind.
template <typename T>
const T *installedPpi(EFI_GUID guid) {
  auto services = reinterpret_cast<const EFI_PEI_SERVICES **>(uintptr_t{demoBoot().report.services_pointer});
  void *ppi = nullptr;
  if (services == nullptr || PeiLocatePpi(services, &guid, 0, nullptr, &ppi) != EFI_SUCCESS) return nullptr;
  return static_cast<const T *>(ppi);
}

// The PEIMs started, in order, as "Name/kind".
std::vector<std::string> startOrder() {
  std::vector<std::string> order;
  for (const peisim::PeimStart &start : demoBoot().log.starts) {
    order.push_back(start.peim.name + (start.kind == "dispatch" ? "" : "/" + start.kind));
  }
  return order;
}

bool inPermanentRam(uint64_t address) {
  return address >= board::kPermanentRamBase && address < uint64_t{board::kPermanentRamBase} + board::kPermanentRamSize;
}

TEST(DemoBoot, DispatchesAprioriFirstThenFlashOrderThenDeferredPeimsInLaterPasses) {
  const std::vector<std::string> expected = {
      "SecurityPeim", "ProviderPeim", "BootModePeim", "ShadowPeim", "CallbackHobPeim", "MemoryInitPeim",
      // Second entry: the post-memory callback, the shadowed PEIM, then the
      // rest of the pass: the boot volume, the layout's PEI volumes in the
      // order they were published, the late volume last.
      "CallbackHobPeim/callback", "ShadowPeim/shadow", "RelocationPeim", "VolumeAnnouncerPeim", "CpuHobPeim",
      "StallPeim", "ResetPeim", "S3ResumePeim", "PreMemoryVolumeProbe", "PostMemoryVolumeProbe", "CopiedVolumeProbe",
      "LatePeim",
      // Pass 2: the consumer, whose PPI came from the late volume.
      "ConsumerPeim"};
  EXPECT_EQ(startOrder(), expected);
  const DispatchLog &log = demoBoot().log;
  EXPECT_EQ(log.passes, 3u) << "pass 3 starts nothing and ends the dispatch";
  ASSERT_TRUE(log.ended);
  ASSERT_FALSE(log.steps.empty());
  // Nothing is started after the last pass began.
  auto last_pass = std::find_if(log.steps.rbegin(), log.steps.rend(),
                                [](const DispatchStep &step) { return step.kind == DispatchStep::Kind::kPass; });
  EXPECT_TRUE(std::none_of(log.steps.rbegin(), last_pass,
                           [](const DispatchStep &step) { return step.kind == DispatchStep::Kind::kStart; }));
  EXPECT_EQ(log.starts.back().pass, 2u);
}

TEST(DemoBoot, VolumeAnnouncedByAPeimIsDispatchedInTheSamePass) {
  const DispatchLog &log = demoBoot().log;
  auto late = std::find_if(log.starts.begin(), log.starts.end(),
                           [](const peisim::PeimStart &start) { return start.peim.name == "LatePeim"; });
  ASSERT_NE(late, log.starts.end());
  EXPECT_EQ(late->volume_index, 4u) << "after the boot volume and the layout's three PEI volumes";
  EXPECT_EQ(late->pass, 1u);
}

TEST(DemoBoot, MemoryPeimLeadsToTheSwitchAndTheNextPeimRunsOnTheNewStack) {
  const DispatchLog &log = demoBoot().log;
  ASSERT_TRUE(log.memory_switch.has_value());
  const peisim::MemorySwitch &change = *log.memory_switch;
  EXPECT_TRUE(change.loaded_copy) << "the copy of the PEI_CORE file is entered";
  EXPECT_TRUE(inPermanentRam(change.core_entry));
  EXPECT_EQ(change.new_stack, board::kPermanentRamBase + 0x100000u - 16) << "1 MiB stack below the HOB list";

  // The switch step follows the memory PEIM's start directly.
  auto memory = std::find_if(log.steps.begin(), log.steps.end(), [&](const DispatchStep &step) {
    return step.kind == DispatchStep::Kind::kStart && log.starts[step.index].peim.name == "MemoryInitPeim";
  });
  ASSERT_NE(memory, log.steps.end());
  ASSERT_NE(memory + 1, log.steps.end());
  EXPECT_EQ((memory + 1)->kind, DispatchStep::Kind::kSwitch);

  // PEIMs started after the switch ran on the stack in permanent memory.
  for (EFI_GUID guid :
       {EFI_GUID SAMPLE_SHADOWED_PPI_GUID, EFI_GUID SAMPLE_LATE_PPI_GUID, EFI_GUID SAMPLE_CONSUMER_PPI_GUID}) {
    const auto *report = installedPpi<SAMPLE_RUN_REPORT>(guid);
    ASSERT_NE(report, nullptr) << image::formatGuid(guid);
    EXPECT_GE(report->StackAddress, board::kPermanentRamBase);
    EXPECT_LT(report->StackAddress, board::kPermanentRamBase + 0x100000u);
  }
}

TEST(DemoBoot, PeimsLoadedAfterMemoryRunFromPageAlignedCopiesWithRelocationsApplied) {
  const DispatchLog &log = demoBoot().log;
  bool after_switch = false;
  for (const peisim::PeimStart &start : log.starts) {
    if (start.peim.name == "MemoryInitPeim") {
      EXPECT_TRUE(start.in_place);
      after_switch = true;
      continue;
    }
    if (!after_switch) {
      EXPECT_TRUE(start.in_place) << start.peim.name << " runs in place before memory";
      continue;
    }
    EXPECT_FALSE(start.in_place) << start.peim.name;
    EXPECT_TRUE(inPermanentRam(start.image)) << start.peim.name;
    EXPECT_EQ(start.image % 4096, 0u) << start.peim.name;
  }

  const auto *relocation = installedPpi<SAMPLE_RELOCATION_REPORT>(EFI_GUID SAMPLE_RELOCATION_PPI_GUID);
  ASSERT_NE(relocation, nullptr);
  EXPECT_EQ(relocation->PointerValue, relocation->TargetAddress) << "the DIR64 relocation moved the pointer";
  EXPECT_TRUE(inPermanentRam(relocation->TargetAddress));
  EXPECT_EQ(relocation->TargetValue, 0x600DF00Du);
}

TEST(DemoBoot, ShadowedPeimRunsAgainFromMemoryAtTheStartOfTheSecondEntry) {
  const DispatchLog &log = demoBoot().log;
  auto change = std::find_if(log.steps.begin(), log.steps.end(),
                             [](const DispatchStep &step) { return step.kind == DispatchStep::Kind::kSwitch; });
  ASSERT_NE(change, log.steps.end());
  // Post-memory callbacks come before the dispatch; its first start is the shadowed PEIM.
  auto first = std::find_if(change, log.steps.end(), [&](const DispatchStep &step) {
    return step.kind == DispatchStep::Kind::kStart && log.starts[step.index].kind != "callback";
  });
  ASSERT_NE(first, log.steps.end());
  const peisim::PeimStart &restart = log.starts[first->index];
  EXPECT_EQ(restart.peim.name, "ShadowPeim");
  EXPECT_EQ(restart.kind, "shadow");
  const auto *report = installedPpi<SAMPLE_RUN_REPORT>(EFI_GUID SAMPLE_SHADOWED_PPI_GUID);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->RunAddress, restart.entry);
  EXPECT_TRUE(inPermanentRam(report->RunAddress));
}

TEST(DemoBoot, PostMemoryCallbackRunsInAFreshCopy) {
  const auto *report = installedPpi<SAMPLE_RUN_REPORT>(EFI_GUID SAMPLE_CALLBACK_PPI_GUID);
  ASSERT_NE(report, nullptr);
  EXPECT_TRUE(inPermanentRam(report->RunAddress));
  // The dispatch log shows the callback where it ran.
  const std::vector<peisim::PeimStart> &starts = demoBoot().log.starts;
  auto callback = std::find_if(starts.begin(), starts.end(),
                               [](const peisim::PeimStart &start) { return start.kind == "callback"; });
  ASSERT_NE(callback, starts.end());
  EXPECT_EQ(callback->peim.name, "CallbackHobPeim");
  EXPECT_EQ(callback->entry, report->RunAddress);
}

TEST(DemoBoot, PeimsThatNeverRanAreListedWithTheirReason) {
  EXPECT_EQ(installedPpi<SAMPLE_RUN_REPORT>(EFI_GUID SAMPLE_DEFERRED_PPI_GUID), nullptr)
      << "neither the deferred PEIM nor the one without its PPI ran";
  std::vector<std::pair<std::string, std::string>> never;
  for (const peisim::NotStarted &peim : demoBoot().log.never_started) never.emplace_back(peim.peim.name, peim.reason);
  // The recovery module waits for a recovery boot.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"DeferredPeim", "deferred by security"}, {"RecoveryPeim", "depex false"}, {"NeverPeim", "depex false"}};
  EXPECT_EQ(never, expected);
}

TEST(DemoBoot, EveryImageHasItsCodeAddressAndDebugFile) {
  const DispatchLog &log = demoBoot().log;
  ASSERT_FALSE(log.images.empty());
  for (const peisim::LoadedImage &image : log.images) {
    EXPECT_GE(image.code, image.address) << image.peim.name;
    EXPECT_LT(image.code, image.address + image.size) << image.peim.name;
    EXPECT_NE(image.symbol_file.find(".debug.efi"), std::string::npos) << image.peim.name;
  }
}

}  // namespace

namespace {

// A real module's progress reports travel the whole way: the PEIM calls
// ReportStatusCode, the router turns each into its POST code on port 0x80.
TEST(DemoBoot, MemoryPeimsProgressCodesBecomeTheirPostCodes) {
  std::vector<peisim::OutputItem> output = peisim::deviceOutput(demoBoot().report.events);
  std::vector<std::pair<uint32_t, uint32_t>> post_codes;  // (POST code, status code value or 0)
  for (const peisim::OutputItem &item : output) {
    if (item.kind != peisim::OutputItem::Kind::kPostCode) continue;
    post_codes.push_back({item.value, item.cause ? item.cause->value : 0});
  }
  // Then the DXE IPL's entry and its hand-off.
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {0x10, 0}, {0x2B, 0x00051000}, {0x2E, 0x00051003}, {0x4F, 0x03021001}, {0x60, 0x03041000}};
  EXPECT_EQ(post_codes, expected);
  EXPECT_EQ(demoBoot().report.post_codes, (std::vector<uint8_t>{0x10, 0x2B, 0x2E, 0x4F, 0x60}));
}

}  // namespace
