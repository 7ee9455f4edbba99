#include "core/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/debug_events.h"
#include "core/firmware_volume.h"
#include "core/image_loader.h"
#include "core/ppi_database.h"
#include "image/depex.h"
#include "image/ffs_file.h"
#include "image/pe_layout.h"
#include "image/section.h"
#include "image/te_converter.h"
#include "image/volume.h"
#include "pe_image.h"
#include "ppi/loaded_image.h"
#include "scenarios/demo_image.h"
#include "tests/support/core_harness.h"

namespace {

using image::Bytes;
using test::CoreHarness;

constexpr uint32_t kVolumeAddress = 0x54000000;
constexpr uint32_t kVolumeSpacing = 0x00100000;

EFI_GUID peimName(uint8_t n) { return EFI_GUID{0x7E000000u + n, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}; }

class Dispatcher : public testing::Test {
 public:
  // The HOB list lies in permanent RAM, so that images loaded into its
  // pages can run.
  Dispatcher() : harness_(0x51000000, 0x01000000, CoreHarness::Setup::kFirstEntry) {}

  // A PEIM file holding the provider module, which installs a PPI and returns.
  image::FfsFile peim(uint8_t n, const char *depex = nullptr) {
    Bytes pe = image::executeInPlaceLayout(image::readFile(*scenarios::sampleModuleDir() + "/ppi_provider.efi"));
    std::vector<Bytes> sections;
    if (depex != nullptr) sections.push_back(image::peiDepexSection(image::assembleDepex(depex)));
    sections.push_back(image::teSection(image::convertToTe(pe)));
    return {.name = peimName(n),
            .type = EFI_FV_FILETYPE_PEIM,
            .body = image::sectionStream(sections),
            .image_alignment = 64};
  }

  // Places the volume as the boot volume, dispatches and returns the names
  // (low bytes) of the PEIMs started, in order.
  // Before is called once the volume is in place.
  std::vector<int> dispatch(std::vector<image::FfsFile> files, const std::function<void()> &before = {}) {
    return dispatchVolumes({std::move(files)}, before);
  }

  // The same over several volumes, known to the core in the order given, as
  // if each had been announced before dispatch.
  std::vector<int> dispatchVolumes(std::vector<std::vector<image::FfsFile>> volumes,
                                   const std::function<void()> &before = {}) {
    PEI_CORE_PRIVATE *core = harness_.core();
    for (size_t index = 0; index < volumes.size(); index++) {
      image::Volume volume;
      volume.files = std::move(volumes[index]);
      uint32_t address = kVolumeAddress + static_cast<uint32_t>(index) * kVolumeSpacing;
      Bytes bytes = image::buildVolume(volume, address);
      std::memcpy(reinterpret_cast<void *>(uintptr_t{address}), bytes.data(), bytes.size());
      core->Fv[index].FvHeader = reinterpret_cast<EFI_PEI_FV_HANDLE>(uintptr_t{address});
    }
    core->FvCount = static_cast<UINT32>(volumes.size());
    if (before) before();
    report_ = harness_.board().runAsFirmware([&] { PeiDispatcher(harness_.handOff(), core); });
    const board::BootReport &report = report_;
    std::vector<int> started;
    for (const board::DebugEvent &event : report.debug_events) {
      if (event.event != PEI_DEBUG_EVENT_PEIM_STARTED) continue;
      PEI_DEBUG_PEIM_STARTED start;
      std::memcpy(&start, event.data.data(), sizeof(start));
      started.push_back(reinterpret_cast<const EFI_GUID *>(uintptr_t{start.FileHandle})->Data1 & 0xFF);
    }
    passes_ = 0;
    for (const board::DebugEvent &event : report.debug_events) passes_ += event.event == PEI_DEBUG_EVENT_PASS_STARTED;
    return started;
  }

  // Gives the first volume the record a scan leaves, holding the files
  // given, all waiting to start.
  PEI_CORE_FV_RECORD *scannedVolume(const std::vector<uint32_t> &files) {
    PEI_CORE_FV_RECORD *record = &harness_.core()->Fv[0];
    std::copy(files.begin(), files.end(), record->PeimFiles);
    record->PeimCount = static_cast<UINT8>(files.size());
    record->Scanned = TRUE;
    record->Waiting = record->Recheck = (UINT64{1} << files.size()) - 1;
    return record;
  }

  // Why each PEIM that did not start was passed over, in event order.
  std::vector<PEI_DEBUG_PEIM_NOT_STARTED> notStarted() const {
    std::vector<PEI_DEBUG_PEIM_NOT_STARTED> skipped;
    for (const board::DebugEvent &event : report_.debug_events) {
      if (event.event != PEI_DEBUG_EVENT_PEIM_NOT_STARTED) continue;
      PEI_DEBUG_PEIM_NOT_STARTED skip;
      std::memcpy(&skip, event.data.data(), sizeof(skip));
      skipped.push_back(skip);
    }
    return skipped;
  }

  CoreHarness harness_;
  board::BootReport report_;
  int passes_ = 0;
};

TEST_F(Dispatcher, AprioriPeimsComeFirstWithoutTheirDepexAndEachPeimOnce) {
  ASSERT_TRUE(scenarios::sampleModuleDir().has_value());
  EFI_GUID missing = peimName(9);
  std::vector<int> order = dispatch(
      {image::aprioriFile({peimName(3), peimName(3), missing, peimName(1)}), peim(1), peim(2), peim(3, "FALSE END")});
  EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(harness_.core()->AprioriCount, 2u);
  EXPECT_EQ(passes_, 1) << "nothing was deferred";
}

// Each volume keeps its own a priori count: in a later pass an ordinary PEIM
// at the front of one volume must not pass as a priori because another
// volume, scanned after it, put PEIMs first.
TEST_F(Dispatcher, APrioriCountOfOneVolumeNeverExemptsAnotherVolumesPeimsFromTheirDepex) {
  ASSERT_TRUE(scenarios::sampleModuleDir().has_value());
  // Two GUIDs, so that the depex is evaluated again in every pass: the
  // provider's PPI appears, the other GUID never does.
  const char *never = "PUSH 5A3B1C01-7E2D-4F60-9A11-2C3D4E5F6001 PUSH 5A3B1C0F-7E2D-4F60-9A11-2C3D4E5F600F AND END";
  std::vector<int> order = dispatchVolumes(
      {{peim(1, never), peim(2, never)},
       {image::aprioriFile({peimName(3), peimName(4)}), peim(4, "FALSE END"), peim(3, "FALSE END"), peim(5)}});
  EXPECT_EQ(order, (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(passes_, 2) << "pass 2 starts nothing";
  std::vector<PEI_DEBUG_PEIM_NOT_STARTED> skipped = notStarted();
  ASSERT_EQ(skipped.size(), 4u) << "the first volume's PEIMs, once a pass";
  for (const PEI_DEBUG_PEIM_NOT_STARTED &skip : skipped) {
    EXPECT_EQ(skip.FvIndex, 0u);
    EXPECT_EQ(skip.Reason, PEI_DEBUG_SKIP_DEPEX_FALSE);
  }
}

TEST_F(Dispatcher, APeimWaitingForALaterOneStartsInTheNextPassAndDispatchEnds) {
  ASSERT_TRUE(scenarios::sampleModuleDir().has_value());
  // The provider installs 5A3B1C01-...: the first PEIM waits for it. The
  // third waits for a PPI nobody installs, whose changes the core tracks
  // apart from the provider's.
  const EFI_GUID provided = {0x5A3B1C01, 0x7E2D, 0x4F60, {0x9A, 0x11, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x01}};
  const EFI_GUID absent = {0x5A3B1C0F, 0x7E2D, 0x4F60, {0x9A, 0x11, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x01}};
  ASSERT_NE(PeiPpiGuidKey(&provided), PeiPpiGuidKey(&absent));
  std::vector<int> order = dispatch({peim(1, "PUSH 5A3B1C01-7E2D-4F60-9A11-2C3D4E5F6001 END"), peim(2),
                                     peim(3, "PUSH 5A3B1C0F-7E2D-4F60-9A11-2C3D4E5F6001 END")});
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  EXPECT_EQ(passes_, 3) << "pass 2 starts the waiting PEIM, pass 3 starts nothing";
  // Each is reported when its depex is found false, not again in passes
  // where nothing it waits for appeared.
  std::vector<uint32_t> skipped;
  for (const PEI_DEBUG_PEIM_NOT_STARTED &skip : notStarted()) {
    skipped.push_back(reinterpret_cast<const EFI_GUID *>(uintptr_t{skip.FileHandle})->Data1 & 0xFF);
  }
  EXPECT_EQ(skipped, (std::vector<uint32_t>{1, 3}));
}

TEST_F(Dispatcher, PeimThatRegisteredForShadowIsRestartedFromMemoryExceptOnS3Resume) {
  ASSERT_TRUE(scenarios::sampleModuleDir().has_value());
  struct {
    EFI_BOOT_MODE mode;
    std::vector<int> started;
  } cases[] = {{BOOT_WITH_FULL_CONFIGURATION, {1}}, {BOOT_ON_S3_RESUME, {}}};
  for (const auto &c : cases) {
    // PEIM 1 ran before memory and registered: its state is 2 in a scanned
    // volume, as the second entry finds it.
    PEI_CORE_PRIVATE *core = harness_.core();
    core->MemoryInstalled = TRUE;
    core->ImageLoader = &gPeiImageLoader;
    harness_.phit()->BootMode = c.mode;
    std::vector<int> started = dispatch({peim(1)}, [&] {
      EFI_GUID name = peimName(1);
      EFI_PEI_FILE_HANDLE file = nullptr;
      ASSERT_EQ(PeiFfsFindFileByName(&name, core->Fv[0].FvHeader, &file), EFI_SUCCESS);
      PEI_CORE_FV_RECORD *table = scannedVolume({test::addressOf(file)});
      table->Waiting = table->Recheck = 0;
      table->PeimState[0] = PEIM_STATE_REGISTER_FOR_SHADOW;
    });
    EXPECT_EQ(started, c.started) << "boot mode " << c.mode;
    EXPECT_EQ(core->Fv[0].PeimState[0], c.started.empty() ? PEIM_STATE_REGISTER_FOR_SHADOW : PEIM_STATE_DONE);
  }
}

// A PEIM that no LoadFile PPI loads is reported with the dispatcher's
// EFI_NOT_FOUND and, beside it, the core loader's own reason.
TEST_F(Dispatcher, AFailedLoadCarriesTheLoadersOwnStatus) {
  ASSERT_TRUE(scenarios::sampleModuleDir().has_value());
  image::FfsFile foreign = peim(1);
  // The TE header's Machine: the first image byte after the file's section header.
  constexpr size_t kMachine = sizeof(EFI_COMMON_SECTION_HEADER) + offsetof(EFI_TE_IMAGE_HEADER, Machine);
  foreign.body[kMachine] = 0x34;
  foreign.body[kMachine + 1] = 0x12;
  image::FfsFile imageless{.name = peimName(2),
                           .type = EFI_FV_FILETYPE_PEIM,
                           .body = image::sectionStream({image::rawSection(Bytes(8, 0))})};
  EXPECT_EQ(dispatch({foreign, imageless, peim(3)}), (std::vector<int>{3}));
  std::vector<PEI_DEBUG_PEIM_NOT_STARTED> skipped = notStarted();
  ASSERT_EQ(skipped.size(), 2u);
  const EFI_STATUS loader[] = {EFI_UNSUPPORTED, EFI_NOT_FOUND};
  for (size_t i = 0; i < skipped.size(); i++) {
    EXPECT_EQ(skipped[i].Reason, PEI_DEBUG_SKIP_LOAD_FAILED);
    EXPECT_EQ(skipped[i].Status, EFI_NOT_FOUND);
    EXPECT_EQ(skipped[i].LoaderStatus, loader[i]);
  }
}

// A callback notification on the loaded-image PPI hears of every load, with
// the image just loaded; without one the reinstall, which nothing else could
// tell from none, is left out.
std::vector<EFI_PEI_FILE_HANDLE> gLoadsHeard;

EFI_STATUS EFIAPI HearLoad(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *Ppi) {
  gLoadsHeard.push_back(static_cast<LOADED_IMAGE_PPI *>(Ppi)->FileHandle);
  return EFI_SUCCESS;
}

// Dispatches two PEIMs, a listener on the loaded-image PPI registered first
// when asked; returns how many times the PPI was reinstalled.
size_t loadedImageReinstalls(Dispatcher &fixture, bool listening) {
  static EFI_GUID loaded_image = LOADED_IMAGE_PPI_GUID;
  static EFI_PEI_NOTIFY_DESCRIPTOR listener = {
      EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &loaded_image, HearLoad};
  gLoadsHeard.clear();
  std::vector<int> started =
      fixture.dispatch({fixture.peim(1), fixture.peim(2, "PUSH 5A3B1C01-7E2D-4F60-9A11-2C3D4E5F6001 END")}, [&] {
        if (listening) ASSERT_EQ(PeiNotifyPpi(fixture.harness_.services(), &listener), EFI_SUCCESS);
      });
  EXPECT_EQ(started, (std::vector<int>{1, 2}));
  size_t reinstalls = 0;
  for (const board::DebugEvent &event : fixture.report_.debug_events) {
    if (event.event != PEI_DEBUG_EVENT_PPI_INSTALLED) continue;
    PEI_DEBUG_PPI_INSTALLED installed;
    std::memcpy(&installed, event.data.data(), sizeof(installed));
    reinstalls += installed.Reinstalled != 0 && std::memcmp(&installed.Guid, &loaded_image, sizeof(EFI_GUID)) == 0;
  }
  return reinstalls;
}

TEST_F(Dispatcher, ACallbackOnTheLoadedImagePpiHearsOfEveryLoad) {
  ASSERT_TRUE(scenarios::sampleModuleDir().has_value());
  EXPECT_EQ(loadedImageReinstalls(*this, true), 2u);
  // Heard once when registered, then at each of the two loads.
  ASSERT_EQ(gLoadsHeard.size(), 3u);
  for (size_t load = 1; load < gLoadsHeard.size(); load++) {
    EXPECT_EQ(reinterpret_cast<const EFI_GUID *>(gLoadsHeard[load])->Data1 & 0xFF, load);
  }
}

TEST_F(Dispatcher, WithoutAListenerTheLoadedImagePpiIsNotReinstalled) {
  ASSERT_TRUE(scenarios::sampleModuleDir().has_value());
  EXPECT_EQ(loadedImageReinstalls(*this, false), 0u);
  EXPECT_TRUE(gLoadsHeard.empty());
}

TEST_F(Dispatcher, OnlyTheCurrentPeimMayRegisterForShadowAndOnlyOnce) {
  PEI_CORE_PRIVATE *core = harness_.core();
  auto current = reinterpret_cast<EFI_PEI_FILE_HANDLE>(uintptr_t{kVolumeAddress + 0x48});
  core->CurrentFile = current;
  core->CurrentFv = 0;
  core->CurrentPeim = 5;
  EXPECT_EQ(PeiRegisterForShadow(current), EFI_NOT_FOUND) << "the volume is not scanned yet";
  std::vector<uint32_t> files(6, kVolumeAddress + 0x48);
  PEI_CORE_FV_RECORD *table = scannedVolume(files);
  EXPECT_EQ(PeiRegisterForShadow(reinterpret_cast<EFI_PEI_FILE_HANDLE>(uintptr_t{kVolumeAddress + 0x100})),
            EFI_NOT_FOUND);
  EXPECT_EQ(PeiRegisterForShadow(current), EFI_SUCCESS);
  EXPECT_EQ(table->PeimState[5], PEIM_STATE_REGISTER_FOR_SHADOW);
  EXPECT_EQ(PeiRegisterForShadow(current), EFI_ALREADY_STARTED);

  // The switch after a volume's last PEIM leaves the position one past it
  // until the pass moves on: no state beyond the volume's PEIMs is written,
  // nor one past the 64th.
  for (UINT32 past : {UINT32{6}, PEI_CORE_MAX_PEIM_PER_FV}) {
    core->CurrentPeim = past;
    EXPECT_EQ(PeiRegisterForShadow(current), EFI_NOT_FOUND);
    if (past < PEI_CORE_MAX_PEIM_PER_FV) EXPECT_EQ(table->PeimState[past], PEIM_STATE_NOT_DISPATCHED);
  }
}

}  // namespace
