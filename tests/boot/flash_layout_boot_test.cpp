// The demo image's flash layout in a boot: each volume published at its
// point, PEI-only volumes hidden from DXE, the DXE core found in the
// compressed volume nested in the DXE volume, the table handed on.
#include <gtest/gtest.h>

#include <algorithm>

#include "board/board.h"
#include "core/ppi_database.h"
#include "image/bytes.h"
#include "image/flash.h"
#include "image/flash_layout.h"
#include "image/flash_layout_file.h"
#include "image/guid.h"
#include "image/reader.h"
#include "pei_hob.h"
#include "peims/sample_guids.h"
#include "pi_firmware_volume.h"
#include "ppi/firmware_volume_info.h"
#include "ppi/loaded_image.h"
#include "scenarios/demo_image.h"
#include "tools/peisim/model/hob_decoder.h"

namespace {

// Where boards/demo.toml places its volumes.
constexpr uint64_t kDemoBootVolume = 0xFFF00000;
// The volumes lie back to back below the boot volume. With the lengths the tests expect,
// 0xFFE80000 + 0x10000 = 0xFFE90000, + 0x10000 = 0xFFEA0000, + 0x20000 = 0xFFEC0000, and + 0x40000
// = 0xFFF00000.
constexpr uint64_t kDemoDxeVolume = 0xFFEC0000;
constexpr uint64_t kDemoPostMemoryVolume = 0xFFEA0000;
constexpr uint64_t kDemoCopiedVolume = 0xFFE90000;
constexpr uint64_t kDemoPreMemoryVolume = 0xFFE80000;

// The part of a volume HOB the tests compare. The defaulted equality lets whole vectors be checked
// with one EXPECT_EQ.
struct Hob {
  uint16_t type;
  uint64_t base;
  uint64_t length;
  bool operator==(const Hob &) const = default;
};

// One boot of the demo image; the HOB list and PPI database stay in board
// memory until the next power cycle.
class DemoLayoutBoot : public testing::Test {
 protected:
  // Runs once before the first test of the suite. A failed assertion returns early and leaves
  // services_ null, which SetUp then reports for each test before it can dereference the pointer.
  static void SetUpTestSuite() {
    std::optional<std::string> dir = scenarios::sampleModuleDir();
    ASSERT_TRUE(dir.has_value());
    scenarios::DemoImage demo = scenarios::buildDemoImage(*dir);
    board::Board &board = board::Board::instance();
    // Done before the boot so that its CMOS contents do not depend on what ran earlier in the same
    // process.
    board.cmos().restoreFactoryState();
    board.loadFlash(demo.flash);
    board::BootOptions options;
    options.boot_volume = static_cast<uint32_t>(demo.boot_volume);
    board::BootReport report = board.boot(options);
    ASSERT_EQ(report.end, board::BootEnd::kHandedOff);
    services_ = reinterpret_cast<const EFI_PEI_SERVICES **>(uintptr_t{report.services_pointer});
  }

  void SetUp() override { ASSERT_NE(services_, nullptr) << "the demo boot did not reach the hand-off"; }

  // Collects pointers into the HOB list, not copies, so they hold only as long as the boot's
  // memory does. The walk returns an empty string when the list is well formed; other text fails
  // the calling test.
  static std::vector<const EFI_HOB_GENERIC_HEADER *> hobs() {
    void *list = nullptr;
    (*services_)->GetHobList(services_, &list);
    std::vector<const EFI_HOB_GENERIC_HEADER *> out;
    EXPECT_EQ(peisim::walkHobList(reinterpret_cast<uintptr_t>(list),
                                  [&](const EFI_HOB_GENERIC_HEADER &hob) { out.push_back(&hob); }),
              "");
    return out;
  }

  // Firmware volume HOBs of both kinds, and the hidden ones, in list order.
  static std::vector<Hob> volumeHobs() {
    std::vector<Hob> out;
    for (const EFI_HOB_GENERIC_HEADER *hob : hobs()) {
      // Hiding a volume changes its HOB's type to unused but leaves the length, so an unused HOB
      // of exactly this size is taken for a hidden volume.
      bool hidden = hob->HobType == EFI_HOB_TYPE_UNUSED && hob->HobLength == sizeof(EFI_HOB_FIRMWARE_VOLUME);
      if (hob->HobType != EFI_HOB_TYPE_FV && hob->HobType != EFI_HOB_TYPE_FV2 && !hidden) continue;
      // The FV2 HOB begins with the same header, base address and length as the FV HOB, so one
      // cast reads these fields for both kinds.
      auto *volume = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME *>(hob);
      out.push_back({hob->HobType, volume->BaseAddress, volume->Length});
    }
    return out;
  }

  // Gathers the instances of a PPI by counting up from 0 until the lookup stops succeeding. An
  // absent PPI gives an empty vector, so callers check the size before indexing.
  template <typename T>
  static std::vector<const T *> ppis(EFI_GUID guid) {
    std::vector<const T *> out;
    void *ppi = nullptr;
    for (UINTN instance = 0; PeiLocatePpi(services_, &guid, instance, nullptr, &ppi) == EFI_SUCCESS; instance++) {
      out.push_back(static_cast<const T *>(ppi));
    }
    return out;
  }

  static inline const EFI_PEI_SERVICES **services_ = nullptr;
};

TEST_F(DemoLayoutBoot, VolumesReachDxeAsTheirAttributesSay) {
  std::vector<Hob> volumes = volumeHobs();
  ASSERT_EQ(volumes.size(), 6u);
  const std::vector<Hob> expected_from_flash = {
      {EFI_HOB_TYPE_FV, kDemoBootVolume, 0x100000},           // pre-memory, for DXE
      {EFI_HOB_TYPE_UNUSED, kDemoPreMemoryVolume, 0x10000},   // pre-memory only: hidden
      {EFI_HOB_TYPE_UNUSED, kDemoPostMemoryVolume, 0x20000},  // post-memory only: hidden
  };
  EXPECT_EQ(std::vector<Hob>(volumes.begin(), volumes.begin() + 3), expected_from_flash);
  EXPECT_EQ(volumes[3].type, EFI_HOB_TYPE_FV) << "the copy keeps its HOB: hiding looks for the flash address";
  // The copy's address is chosen during the boot, so only a lower bound is checked; the length and
  // the bytes are compared exactly.
  EXPECT_GE(volumes[3].base, board::kPermanentRamBase);
  EXPECT_EQ(volumes[3].length, 0x10000u);
  EXPECT_EQ(
      std::memcmp(reinterpret_cast<void *>(volumes[3].base), reinterpret_cast<void *>(kDemoCopiedVolume), 0x10000), 0);
  EXPECT_EQ(volumes[4], (Hob{EFI_HOB_TYPE_FV, kDemoDxeVolume, 0x40000})) << "published at the hand-off";
  EXPECT_EQ(volumes[5].type, EFI_HOB_TYPE_FV2) << "the DXE core's volume, expanded from LZMA";
  EXPECT_GE(volumes[5].base, board::kPermanentRamBase);

  void *list = nullptr;
  (*services_)->GetHobList(services_, &list);
  // The hand-off table is the first HOB, so the list pointer itself can be read as one.
  EXPECT_EQ(static_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(list)->BootMode, BOOT_WITH_FULL_CONFIGURATION)
      << "the empty spare slot may fail without a recovery boot";
}

TEST_F(DemoLayoutBoot, DxeCoreCameFromTheNestedVolume) {
  const EFI_HOB_FIRMWARE_VOLUME2 *nested = nullptr;
  // The loop keeps the last FV2 HOB it meets; the demo's list has a single one, at the end of its
  // volume HOBs.
  for (const EFI_HOB_GENERIC_HEADER *hob : hobs()) {
    if (hob->HobType == EFI_HOB_TYPE_FV2) nested = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME2 *>(hob);
  }
  ASSERT_NE(nested, nullptr);
  auto loaded = ppis<LOADED_IMAGE_PPI>(LOADED_IMAGE_PPI_GUID);
  ASSERT_EQ(loaded.size(), 1u);
  auto file = reinterpret_cast<uintptr_t>(loaded[0]->FileHandle);
  // The file handle is the address of the file's header inside the volume. It must lie strictly
  // above the base because the volume's own header comes first.
  EXPECT_GT(file, nested->BaseAddress);
  EXPECT_LT(file, nested->BaseAddress + nested->Length);
  // A file header starts with the file's name GUID, so the handle can be read directly as a GUID.
  EXPECT_TRUE(image::sameGuid(*static_cast<const EFI_GUID *>(loaded[0]->FileHandle), SAMPLE_DXE_CORE_FILE_GUID));

  // The volume info PPI names the DXE volume and its FV image file as parents.
  auto infos = ppis<EFI_PEI_FIRMWARE_VOLUME_INFO_PPI>(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID);
  // Other volumes announce themselves with the same PPI. The nested one is recognised by its
  // FvInfo, which points at the start of the volume and so equals the base in its HOB.
  auto inner = std::find_if(infos.begin(), infos.end(), [&](const EFI_PEI_FIRMWARE_VOLUME_INFO_PPI *info) {
    return reinterpret_cast<uintptr_t>(info->FvInfo) == nested->BaseAddress;
  });
  ASSERT_NE(inner, infos.end());
  ASSERT_NE((*inner)->ParentFvName, nullptr);
  auto *dxe_volume = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(uintptr_t{kDemoDxeVolume});
  // The volume's name is the first field of its extended header, which ExtHeaderOffset locates
  // from the start of the volume.
  EXPECT_TRUE(image::sameGuid(*(*inner)->ParentFvName,
                              *reinterpret_cast<const EFI_GUID *>(reinterpret_cast<const uint8_t *>(dxe_volume) +
                                                                  dxe_volume->ExtHeaderOffset)));
  EXPECT_TRUE(image::sameGuid(*(*inner)->ParentFileName, nested->FileName));
}

// The probes install their reports under one GUID, so the index follows the order in which they
// ran: pre-memory, post-memory, copied. Each file handle must fall within its own volume's range.
TEST_F(DemoLayoutBoot, EachPeiVolumesProbeRanFromItsVolume) {
  std::vector<uint64_t> files;
  for (auto *report : ppis<SAMPLE_VOLUME_PROBE_REPORT>(SAMPLE_VOLUME_PROBE_PPI_GUID))
    files.push_back(report->FileHandle);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_GT(files[0], kDemoPreMemoryVolume);
  EXPECT_LT(files[0], kDemoPreMemoryVolume + 0x10000);
  EXPECT_GT(files[1], kDemoPostMemoryVolume);
  EXPECT_LT(files[1], kDemoPostMemoryVolume + 0x20000);
  // The third probe has no fixed address to compare with. Its range comes from the fourth volume
  // HOB, the copy in permanent memory, so a run from the flash original at 0xFFE90000 would fail
  // the upper bound.
  std::vector<Hob> volumes = volumeHobs();
  EXPECT_GT(files[2], volumes.at(3).base) << "the copied volume's probe ran from the copy";
  EXPECT_LT(files[2], volumes.at(3).base + volumes.at(3).length);
}

TEST_F(DemoLayoutBoot, TheLayoutTableIsHandedOn) {
  // The table as the boot volume's layout file carries it in flash.
  image::VolumeInfo boot =
      image::readVolume(image::ByteView(reinterpret_cast<const uint8_t *>(uintptr_t{kDemoBootVolume}), 0x100000));
  std::optional<image::FlashLayoutInfo> layout = image::findFlashLayout(boot);
  ASSERT_TRUE(layout.has_value());
  // Encoding the decoded entries again gives the bytes expected in the HOB, so the test needs no
  // hand-written table.
  image::Bytes table = image::encodeFlashLayout(layout->entries);
  const EFI_GUID guid = FLASH_LAYOUT_HOB_GUID;
  const uint8_t *copy = nullptr;
  for (const EFI_HOB_GENERIC_HEADER *hob : hobs()) {
    auto *named = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(hob);
    // The cast above is harmless for other HOB types because the name is read only once the type
    // has matched.
    if (hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION && image::sameGuid(named->Name, guid)) {
      copy = reinterpret_cast<const uint8_t *>(hob) + sizeof(EFI_HOB_GUID_TYPE);
    }
  }
  ASSERT_NE(copy, nullptr);
  // HOB lengths are multiples of 8, so padding may follow the data; only as many bytes as the
  // table has are compared.
  EXPECT_EQ(image::Bytes(copy, copy + table.size()), table);
}

}  // namespace
