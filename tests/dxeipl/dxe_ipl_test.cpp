// The DXE IPL's Entry on the board: the boot paths each boot mode takes,
// which DXE core file loads, and what it leaves for DXE before the hand-off.
#include "dxeipl/dxe_ipl.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "flash_layout_table.h"
#include "image/flash.h"
#include "image/flash_layout_file.h"
#include "image/guid.h"
#include "platform/base_lib.h"
#include "platform/guid_hob.h"
#include "ppi/end_of_pei.h"
#include "ppi/loaded_image.h"
#include "ppi/recovery_module.h"
#include "ppi/reset.h"
#include "ppi/s3_resume.h"
#include "tests/dxeipl/hand_off_fixture.h"
#include "tools/peisim/model/hand_off.h"
#include "tools/peisim/model/hob_decoder.h"

namespace {

using dxeipl_test::brokenDxeCoreFile;
using dxeipl_test::dxeCoreFile;
using dxeipl_test::fileName;
using image::FfsFile;
using test::ReportedCode;
using test::runOnPermanentStack;

constexpr EFI_GUID kLoadedImageGuid = LOADED_IMAGE_PPI_GUID;
constexpr EFI_GUID kEndOfPeiGuid = EFI_PEI_END_OF_PEI_PHASE_PPI_GUID;
constexpr EFI_GUID kModuleHobGuid = EFI_HOB_MEMORY_ALLOC_MODULE_GUID;
constexpr EFI_GUID kLayoutHobGuid = FLASH_LAYOUT_HOB_GUID;

constexpr ReportedCode kEntry{EFI_PROGRESS_CODE, 0x03021001};
constexpr ReportedCode kHandOff{EFI_PROGRESS_CODE, 0x03041000};
constexpr EFI_STATUS_CODE_TYPE kMajor = EFI_ERROR_CODE | EFI_ERROR_MAJOR;

// What the platform PPIs of a case saw, with the number of status codes
// reported by then, to show the order.
struct Calls {
  // Empty means the PPI was not called. Otherwise it holds the recorder's total at the time of the
  // call, which places the call among the status codes; reset and end_of_pei work alike.
  std::optional<size_t> resume;
  const EFI_PEI_SERVICES **old_resume_services = nullptr;
  std::optional<size_t> reset;
  std::optional<size_t> end_of_pei;
  size_t register_writes_at_end_of_pei = 0;
  LOADED_IMAGE_PPI loaded_image_at_end_of_pei{};
  EFI_FIRMWARE_VOLUME_HEADER *recovery_volume = nullptr;
  EFI_STATUS recovery_result = EFI_SUCCESS;
};
// The PPI functions below are plain function pointers without a fixture argument, so they reach
// the running test through these globals.
Calls gCalls;
const test::StatusCodeRecorder *gRecorder = nullptr;
std::function<void(EFI_FIRMWARE_VOLUME_HEADER *)> gAnnounce;

// Returning at all stands for a resume that failed. Entry is then expected to report the error,
// request a reset and go on to the DXE core.
EFI_STATUS EFIAPI restoreConfig2(EFI_PEI_S3_RESUME2_PPI *) {
  gCalls.resume = gRecorder->codes().size();
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI restoreConfig(CONST EFI_PEI_SERVICES **PeiServices) {
  gCalls.resume = gRecorder->codes().size();
  gCalls.old_resume_services = PeiServices;
  return EFI_NOT_FOUND;
}
// Coming back with an error lets the boot continue, so a case can check both the reset request and
// the DXE core loaded after it.
EFI_STATUS EFIAPI resetSystem(CONST EFI_PEI_SERVICES **) {
  gCalls.reset = gRecorder->codes().size();
  return EFI_DEVICE_ERROR;  // the platform did not reset
}
// The volume is announced only on success, and recovery_volume must be set before Entry runs. With
// a failing status the core never hears of that volume.
EFI_STATUS EFIAPI loadRecoveryCapsule(EFI_PEI_SERVICES **, EFI_PEI_RECOVERY_MODULE_PPI *) {
  if (gCalls.recovery_result == EFI_SUCCESS) gAnnounce(gCalls.recovery_volume);
  return gCalls.recovery_result;
}
EFI_STATUS EFIAPI onEndOfPei(EFI_PEI_SERVICES **Services, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) {
  auto PeiServices = const_cast<const EFI_PEI_SERVICES **>(Services);
  gCalls.end_of_pei = gRecorder->codes().size();
  // Counts the processor register writes made so far; zero here shows that the notification comes
  // before the switch to long mode begins.
  gCalls.register_writes_at_end_of_pei = board::Board::instance().cpu().registerWrites().size();
  void *ppi = nullptr;
  if ((*PeiServices)->LocatePpi(PeiServices, &kLoadedImageGuid, 0, nullptr, &ppi) == EFI_SUCCESS) {
    // Copies the contents rather than keeping the pointer, so the test can later check what the
    // PPI said at this moment.
    gCalls.loaded_image_at_end_of_pei = *static_cast<const LOADED_IMAGE_PPI *>(ppi);
  }
  return EFI_SUCCESS;
}

// The platform PPIs a case installs.
struct Platform {
  bool resume2 = false;
  bool old_resume = false;
  // Empty installs no recovery module at all, which differs from a module that is present and
  // returns an error: the two cases report different codes.
  std::optional<EFI_STATUS> recovery;  // the recovery module and what it returns
};

struct Outcome {
  board::BootReport report;
  std::optional<EFI_STATUS> returned;  // Entry's status when it came back
  const EFI_HOB_MEMORY_ALLOCATION_MODULE *module = nullptr;
};

class DxeIpl : public dxeipl_test::HandOffTest {
 protected:
  void SetUp() override {
    HandOffTest::SetUp();
    // The globals outlive a test, so each one starts from empty records. The base SetUp runs
    // first.
    gCalls = {};
    gRecorder = &recorder_;
    gAnnounce = [this](EFI_FIRMWARE_VOLUME_HEADER *volume) { announce(volume); };
  }
  // The function captures this fixture, so it must not remain set after the fixture is gone.
  void TearDown() override { gAnnounce = nullptr; }

  // The volume becomes volume 0, the one the flash layout is read from.
  void useAsBootVolume(EFI_FIRMWARE_VOLUME_HEADER *volume) {
    // Both of the core's lists hold the boot volume at index 0 and are changed together, so that
    // they name the same volume.
    harness_.core()->Volumes[0] = volume;
    harness_.core()->Fv[0].FvHeader = volume;
  }

  static constexpr uint32_t kDxeVolume = 0xFFE00000;
  static constexpr uint32_t kBootVolume = 0xFFF00000;

  // A flash whose boot volume holds a layout that marks the volume at
  // kDxeVolume, with DXE core 1, for DXE.
  static void loadFlashWithDxeVolume() {
    image::FlashImage flash;
    image::Volume dxe;
    dxe.files.push_back(dxeCoreFile(1));
    // The volume is placed before the layout is made because the layout entry needs the size of
    // the bytes that placing it returns.
    image::Bytes dxe_bytes = flash.placeVolume(kDxeVolume, dxe);
    image::Volume boot;
    boot.files.push_back(
        image::flashLayoutFile({image::flashLayoutEntry(flash, kDxeVolume, dxe_bytes.size(), FLASH_LAYOUT_ATTR_DXE)}));
    flash.placeVolume(kBootVolume, boot);
    board::Board::instance().loadFlash(flash.bytes());
  }

  void install(const Platform &platform) {
    if (platform.resume2) installPpi(kS3Resume2Guid, &kResume2);
    if (platform.old_resume) installPpi(kS3ResumeGuid, &kResume);
    if (platform.recovery) {
      gCalls.recovery_result = *platform.recovery;
      installPpi(kRecoveryGuid, &kRecovery);
    }
    // The reset PPI is present in every case, so an empty gCalls.reset means that Entry did not
    // ask for a reset, not that it found no PPI.
    installPpi(kResetGuid, &kReset);
    ASSERT_EQ(PeiNotifyPpi(services(), &kEndOfPeiNotify), EFI_SUCCESS);
  }

  Outcome enter(EFI_BOOT_MODE boot_mode) {
    (*services())->SetBootMode(services(), boot_mode);
    Outcome outcome;
    outcome.report = runOnPermanentStack([&] {
      // The assignment happens only if Entry returns. After a successful hand-off, returned
      // therefore stays empty.
      outcome.returned = gDxeIplPpi.Entry(&gDxeIplPpi, const_cast<EFI_PEI_SERVICES **>(services()), harness_.phit());
    });
    // Searched after the run, since the HOB is added to the list by Entry itself.
    outcome.module = findModuleHob();
    return outcome;
  }

  const EFI_HOB_MEMORY_ALLOCATION_MODULE *findModuleHob() const {
    const EFI_HOB_MEMORY_ALLOCATION_MODULE *found = nullptr;
    peisim::walkHobList(test::addressOf(harness_.phit()), [&found](const EFI_HOB_GENERIC_HEADER &hob) {
      auto *module = reinterpret_cast<const EFI_HOB_MEMORY_ALLOCATION_MODULE *>(&hob);
      // The type and length are tested before the name, because a shorter HOB or one of another
      // type has no name field to compare. Only the first match is kept.
      if (found == nullptr && hob.HobType == EFI_HOB_TYPE_MEMORY_ALLOCATION && hob.HobLength == sizeof(*module) &&
          CompareGuid(&module->MemoryAllocationHeader.Name, &kModuleHobGuid)) {
        found = module;
      }
    });
    return found;
  }

  bool hasLayoutCopy() const {
    void *cursor = nullptr;
    return FindFirstGuidHob(services(), &kLayoutHobGuid, &cursor) != nullptr;
  }

 private:
  void installPpi(const EFI_GUID &guid, const void *ppi) {
    // A deque keeps its existing elements in place when it grows at the end, so the addresses of
    // descriptors installed earlier stay valid. A vector could move them.
    auto &descriptor = descriptors_.emplace_back();
    descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, const_cast<EFI_GUID *>(&guid),
                  const_cast<void *>(ppi)};
    ASSERT_EQ(PeiInstallPpi(services(), &descriptor), EFI_SUCCESS);
  }

  // These GUIDs, PPIs and the notify descriptor have static storage, so the pointers to them stay
  // valid for as long as the PPI database may use them.
  static constexpr EFI_GUID kS3Resume2Guid = EFI_PEI_S3_RESUME2_PPI_GUID;
  static constexpr EFI_GUID kS3ResumeGuid = PEI_S3_RESUME_PPI_GUID;
  static constexpr EFI_GUID kRecoveryGuid = EFI_PEI_RECOVERY_MODULE_PPI_GUID;
  static constexpr EFI_GUID kResetGuid = EFI_PEI_RESET_PPI_GUID;
  static constexpr EFI_PEI_S3_RESUME2_PPI kResume2 = {restoreConfig2};
  static constexpr PEI_S3_RESUME_PPI kResume = {restoreConfig};
  static constexpr EFI_PEI_RECOVERY_MODULE_PPI kRecovery = {loadRecoveryCapsule};
  static constexpr EFI_PEI_RESET_PPI kReset = {resetSystem};
  static constexpr EFI_PEI_NOTIFY_DESCRIPTOR kEndOfPeiNotify = {
      EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
      const_cast<EFI_GUID *>(&kEndOfPeiGuid), onEndOfPei};
  std::deque<EFI_PEI_PPI_DESCRIPTOR> descriptors_;
};

// The low byte of Data1 tells the test's files apart: dxeCoreFile(2) gives 2. Without a module HOB
// the result is empty, meaning that no DXE core was loaded.
std::optional<uint8_t> loadedFile(const Outcome &outcome) {
  if (outcome.module == nullptr) return std::nullopt;
  return static_cast<uint8_t>(outcome.module->ModuleName.Data1 & 0xFF);
}

TEST_F(DxeIpl, TheFirstDxeCoreFileThatLoadsIsTheDxeCore) {
  image::Bytes unsupported_pe = image::readFile(*scenarios::sampleModuleDir() + "/dxe_core.efi");
  uint32_t lfanew = unsupported_pe[0x3C] | unsupported_pe[0x3D] << 8;
  unsupported_pe[lfanew + 4] = 0xAA;  // FileHeader.Machine: neither IA32, X64 nor EBC
  FfsFile unsupported = {.name = fileName(9),
                         .type = EFI_FV_FILETYPE_DXE_CORE,
                         .body = image::sectionStream({image::pe32Section(unsupported_pe)})};
  struct Case {
    const char *title;
    std::vector<std::vector<FfsFile>> volumes;
    std::optional<uint8_t> loaded;
    EFI_STATUS status;  // when none loaded
  };
  const Case cases[] = {
      {"in the second volume, after a failing one in the first",
       {{brokenDxeCoreFile(1)}, {dxeCoreFile(2)}},
       2,
       EFI_SUCCESS},
      {"the second of two in a volume when the first fails",
       {{brokenDxeCoreFile(1), dxeCoreFile(2), dxeCoreFile(3)}},
       2,
       EFI_SUCCESS},
      {"none without a file of type 5", {{}}, std::nullopt, EFI_NOT_FOUND},
      {"none: the status of the last failed load",
       {{brokenDxeCoreFile(1), unsupported}},
       std::nullopt,
       EFI_UNSUPPORTED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    startOver();
    size_t codes_before = codes().size();
    for (const std::vector<FfsFile> &files : c.volumes) announce(placeVolume(files));
    Outcome outcome = enter(BOOT_WITH_FULL_CONFIGURATION);
    EXPECT_EQ(loadedFile(outcome), c.loaded);
    std::vector<ReportedCode> reported(codes().begin() + codes_before, codes().end());
    if (c.loaded) {
      EXPECT_EQ(outcome.report.end, board::BootEnd::kHandedOff);
      EXPECT_EQ(reported, (std::vector<ReportedCode>{kEntry, kHandOff}));
    } else {
      EXPECT_EQ(outcome.returned, c.status);
      EXPECT_EQ(reported, (std::vector<ReportedCode>{kEntry, {kMajor, 0x03021000}}));
      EXPECT_FALSE(outcome.report.landing.has_value());
    }
  }
}

TEST_F(DxeIpl, EachBootModeTakesItsPathToTheDxeCore) {
  struct Case {
    const char *title;
    EFI_BOOT_MODE boot_mode;
    Platform platform;
    std::vector<ReportedCode> errors;  // between the entry and the hand-off
    bool resumed;
    // Counts from the start of this case, the entry code included: with the entry and one resume
    // error reported, the reset request comes after 2.
    std::optional<size_t> reset_after;  // codes reported before the reset request
    uint8_t loaded;                     // 1 from the flash volume, 2 from the recovery volume
  };
  const ReportedCode resume_failed{kMajor, 0x0303800B};
  const ReportedCode no_resume{kMajor, 0x03038005};
  const ReportedCode no_recovery{kMajor, 0x03038009};
  const ReportedCode recovery_failed{kMajor, 0x0303800A};
  // A missing resume PPI adds a code of its own before the general resume failure, which moves the
  // reset request from 2 to 3. A recovery that fails asks for no reset and falls back to the DXE
  // core in flash, file 1.
  const Case cases[] = {
      {"normal boot", BOOT_WITH_FULL_CONFIGURATION, {}, {}, false, std::nullopt, 1},
      {"S3 resume that comes back", BOOT_ON_S3_RESUME, {.resume2 = true}, {resume_failed}, true, 2, 1},
      {"S3 resume through the older PPI", BOOT_ON_S3_RESUME, {.old_resume = true}, {resume_failed}, true, 2, 1},
      {"S3 resume without a resume PPI", BOOT_ON_S3_RESUME, {}, {no_resume, resume_failed}, false, 3, 1},
      {"recovery", BOOT_IN_RECOVERY_MODE, {.recovery = EFI_SUCCESS}, {}, false, std::nullopt, 2},
      {"flash update", BOOT_ON_FLASH_UPDATE, {.recovery = EFI_SUCCESS}, {}, false, std::nullopt, 2},
      {"recovery without a recovery module",
       BOOT_IN_RECOVERY_MODE,
       {},
       {no_recovery, recovery_failed},
       false,
       std::nullopt,
       1},
      {"recovery whose capsule does not load",
       BOOT_IN_RECOVERY_MODE,
       {.recovery = EFI_NOT_FOUND},
       {recovery_failed},
       false,
       std::nullopt,
       1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    startOver();
    // SetUp runs once for the whole loop, so each case has to clear the records itself. This must
    // come before recovery_volume and the recovery result are filled in below.
    gCalls = {};
    gRecorder = &recorder_;
    // The boot volume's layout marks the flash's DXE volume; the recovery
    // volume is published only by the recovery module.
    loadFlashWithDxeVolume();
    useAsBootVolume(reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(uintptr_t{kBootVolume}));
    // The volume is placed in memory but not announced here. Loading file 2 therefore proves that
    // the recovery module ran and that its volume was searched.
    gCalls.recovery_volume = placeVolume({dxeCoreFile(2)});
    install(c.platform);
    // Taken after the PPIs are installed, so a code reported during the setup would not count
    // towards the case.
    size_t codes_before = codes().size();

    Outcome outcome = enter(c.boot_mode);
    // The fatal form ends the test at the first case that does not hand off, since the checks
    // after it assume a loaded DXE core.
    ASSERT_EQ(outcome.report.end, board::BootEnd::kHandedOff);
    std::vector<ReportedCode> expected = {kEntry};
    expected.insert(expected.end(), c.errors.begin(), c.errors.end());
    expected.push_back(kHandOff);
    EXPECT_EQ(std::vector<ReportedCode>(codes().begin() + codes_before, codes().end()), expected);
    EXPECT_EQ(gCalls.resume.has_value(), c.resumed);
    if (c.platform.old_resume) {
      EXPECT_EQ(gCalls.old_resume_services, services()) << "called with the services pointer";
    }
    // The recorder counts from its own start, so the case's number is shifted: with 4 codes before
    // Entry, a reset_after of 2 is compared as 6. Without an expected reset, gCalls.reset must be
    // empty.
    EXPECT_EQ(gCalls.reset, c.reset_after ? std::optional<size_t>(codes_before + *c.reset_after) : std::nullopt);
    EXPECT_EQ(loadedFile(outcome), c.loaded);
    // The layout copy HOB is made when the flash volumes are published, so its presence tells
    // which path was taken: file 1 goes with a copy, file 2 without.
    EXPECT_EQ(hasLayoutCopy(), c.loaded == 1) << "the flash volumes are published unless the capsule loaded";
  }
}

TEST_F(DxeIpl, ALoadedRecoveryCapsuleIsTheOnlyPlaceSearched) {
  // This volume is announced first, so an ordinary search through the known volumes would find
  // file 3 before the capsule's file 2.
  announce(placeVolume({dxeCoreFile(3)}));  // known to the core before the DXE IPL runs
  gCalls.recovery_volume = placeVolume({dxeCoreFile(2)});
  install({.recovery = EFI_SUCCESS});
  Outcome outcome = enter(BOOT_IN_RECOVERY_MODE);
  ASSERT_EQ(outcome.report.end, board::BootEnd::kHandedOff);
  EXPECT_EQ(loadedFile(outcome), 2);
}

TEST_F(DxeIpl, TheHandOffLeavesTheModuleHobTheDxeCoresImageAndTheEndOfPeiForDxe) {
  announce(placeVolume({dxeCoreFile(4)}));
  install({});
  Outcome outcome = enter(BOOT_WITH_FULL_CONFIGURATION);
  ASSERT_EQ(outcome.report.end, board::BootEnd::kHandedOff);
  ASSERT_NE(outcome.module, nullptr);

  // The module HOB: the loaded image, as boot-services code, named for its file.
  const EFI_HOB_MEMORY_ALLOCATION_HEADER &allocation = outcome.module->MemoryAllocationHeader;
  EXPECT_TRUE(image::sameGuid(outcome.module->ModuleName, fileName(4)));
  EXPECT_EQ(allocation.MemoryType, EfiBootServicesCode);
  EXPECT_EQ(allocation.MemoryBaseAddress % 4096, 0u) << "loaded into pages of permanent memory";
  EXPECT_EQ(outcome.module->EntryPoint, outcome.report.landing->entry_point);
  // Strictly greater, because the image starts with its headers and the entry point lies behind
  // them.
  EXPECT_GT(outcome.module->EntryPoint, allocation.MemoryBaseAddress);
  EXPECT_LT(outcome.module->EntryPoint, allocation.MemoryBaseAddress + allocation.MemoryLength);

  // The loaded-image PPI, replaced rather than installed a second time, told
  // the end-of-PEI notification about the DXE core before the switch began.
  void *ppi = nullptr;
  ASSERT_EQ(PeiLocatePpi(services(), &kLoadedImageGuid, 0, nullptr, &ppi), EFI_SUCCESS);
  // Asking for a second instance fails, which shows that the earlier PPI was replaced and not
  // joined by another.
  EXPECT_EQ(PeiLocatePpi(services(), &kLoadedImageGuid, 1, nullptr, nullptr), EFI_NOT_FOUND);
  const auto *image = static_cast<const LOADED_IMAGE_PPI *>(ppi);
  EXPECT_EQ(image->ImageAddress, allocation.MemoryBaseAddress);
  EXPECT_EQ(image->ImageSize, allocation.MemoryLength);
  // The file handle points to the firmware file's header, whose first field is the name GUID, so
  // it can be read as a GUID directly.
  EXPECT_TRUE(image::sameGuid(*static_cast<const EFI_GUID *>(image->FileHandle), fileName(4)));
  ASSERT_TRUE(gCalls.end_of_pei.has_value());
  // When the notification ran, all codes but the last had been reported: with 2 codes in total,
  // the count it saved is 1.
  EXPECT_EQ(*gCalls.end_of_pei, codes().size() - 1) << "after the end of PEI only the hand-off code";
  EXPECT_EQ(gCalls.register_writes_at_end_of_pei, 0u);
  // Compares the copy saved inside the notification, so the PPI already described the DXE core at
  // that time and not just after the hand-off.
  EXPECT_EQ(gCalls.loaded_image_at_end_of_pei.ImageAddress, allocation.MemoryBaseAddress);

  // The sample DXE core ran in long mode with the list in its first
  // argument, and found in it what the list holds.
  std::optional<peisim::HandOff> hand_off = peisim::inspectHandOff(outcome.report, {});
  ASSERT_TRUE(hand_off.has_value());
  // The summary is dereferenced below, so the test has to stop here when there is none.
  ASSERT_TRUE(hand_off->dxe_summary.has_value());
  EXPECT_EQ(hand_off->dxe_summary->HobList, test::addressOf(harness_.phit()));
  EXPECT_TRUE(hand_off->summary_agrees);
  EXPECT_EQ(hand_off->dxe_summary->MemoryTypeInformationSize, 64u) << "no variable store: the default table";
}

}  // namespace
