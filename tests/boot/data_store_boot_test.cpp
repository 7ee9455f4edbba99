// The data store over several boots of the demo image on the board: what
// CMOS carries from one boot to the next (the check byte, the error log, the
// controller byte), what the store's answers change in the boot (the NVRAM
// search order, the progress indicators), and how it shares the chip with
// the CMOS manager, which runs after it in hook list A.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/memory_map.h"
#include "core/ppi_database.h"
#include "data_store_items.h"
#include "error_log_items.h"
#include "image/dvar/dvar_log.h"
#include "nvram.h"
#include "platform/guid_hob.h"
#include "ppi/cmos_manager.h"
#include "ppi/data_store.h"
#include "ppi/read_only_variable2.h"
#include "ppi/status_indicator.h"
#include "scenarios/demo_image.h"
#include "tests/support/first_boot_flash.h"
#include "variables/data_store.h"

namespace {

using board::BoardEvent;
using board::EventKind;
using board::IoAccess;
using board::IoDirection;

constexpr EFI_GUID kPlatform = PLATFORM_DATA_NAMESPACE_GUID;
constexpr EFI_GUID kDefaultsMode = DEFAULTS_MODE_NAMESPACE_GUID;
constexpr uint8_t kCheckRegister = 0x6F;
constexpr uint8_t kSlot1Register = 0x69;
constexpr uint8_t kCenturyRegister = 0x32;

const scenarios::DemoImage &demo() {
  static scenarios::DemoImage image = [] {
    std::optional<std::string> dir = scenarios::sampleModuleDir();
    if (!dir) throw std::runtime_error("built without the sample modules");
    return scenarios::buildDemoImage(*dir);
  }();
  return image;
}

// What a boot left, read back through the firmware's own services.
class FinishedBoot {
 public:
  explicit FinishedBoot(board::BootReport report)
      : report_(std::move(report)),
        services_(reinterpret_cast<const EFI_PEI_SERVICES **>(uintptr_t{report_.services_pointer})) {}

  const board::BootReport &report() const { return report_; }

  template <typename T>
  const T *ppi(EFI_GUID guid) const {
    void *ppi = nullptr;
    if (services_ == nullptr || PeiLocatePpi(services_, &guid, 0, nullptr, &ppi) != EFI_SUCCESS) return nullptr;
    return static_cast<const T *>(ppi);
  }
  // The item as GetData answers it after the boot; nullopt when not found.
  std::optional<image::Bytes> item(uint32_t key, const EFI_GUID &ns = kPlatform) const {
    const auto *store = ppi<PEI_DATA_STORE_PPI>(EFI_GUID PEI_DATA_STORE_PPI_GUID);
    if (store == nullptr) return std::nullopt;
    image::Bytes data(64);
    UINTN size = data.size();
    if (store->GetData(services_, key, &ns, &size, data.data()) != EFI_SUCCESS) return std::nullopt;
    data.resize(size);
    return data;
  }
  bool reported(EFI_STATUS_CODE_VALUE value) const {
    for (const BoardEvent &event : report_.events) {
      if (event.kind == EventKind::kStatusCodeBegin && event.value == value) return true;
    }
    return false;
  }
  template <typename T>
  const T *hob(EFI_GUID guid) const {
    void *cursor = nullptr;
    return static_cast<const T *>(FindFirstGuidHob(services_, &guid, &cursor));
  }
  // Non-const: the manager's members take the record as This.
  CMOS_MANAGER_PPI *manager() const {
    return const_cast<CMOS_MANAGER_PPI *>(ppi<CMOS_MANAGER_PPI>(EFI_GUID CMOS_MANAGER_PPI_GUID));
  }
  // Those of the manager's status bits that are among Bits.
  uint32_t managerStatus(uint32_t bits) const { return manager()->Status & bits; }
  bool defaultsMode() const { return hob<DATA_STORE_CONTEXT>(EFI_GUID DATA_STORE_CONTEXT_GUID)->DefaultsMode != 0; }
  uint32_t nvramMode() const { return hob<NVRAM_LOCATION_HOB_DATA>(EFI_GUID NVRAM_LOCATION_HOB_GUID)->Mode; }
  // "Timeout" is 10 in "StdDefaults" and 5 in the NVRAM copy.
  uint8_t timeout() const {
    const auto *variables = ppi<EFI_PEI_READ_ONLY_VARIABLE2_PPI>(EFI_GUID EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID);
    const EFI_GUID global = EFI_GUID_INIT(0x8BE4DF61, 0x93CA, 0x11D2, 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C);
    uint8_t data[2] = {};
    UINTN size = sizeof(data);
    const char16_t *name = u"Timeout";
    EXPECT_EQ(variables->GetVariable(variables, reinterpret_cast<const CHAR16 *>(name), &global, nullptr, &size, data),
              EFI_SUCCESS);
    return data[0];
  }

 private:
  board::BootReport report_;
  const EFI_PEI_SERVICES **services_;
};

class DataStoreBoot : public testing::Test {
 protected:
  void SetUp() override { freshBoard(); }
  void TearDown() override { freshBoard(); }
  static void freshBoard() {
    board::Board &board = board::Board::instance();
    board.restoreFactoryClock();
    board.keyboard().clearOutputAtReset();
  }

  board::Board &board() { return board::Board::instance(); }
  uint8_t cmos(uint8_t reg) { return board().cmos().contents()[reg]; }
  void setCmos(uint8_t reg, uint8_t value) {
    std::array<uint8_t, 256> bytes = board().cmos().contents();
    bytes[reg] = value;
    board().cmos().loadContents(bytes);
  }

  // Boots with a power cycle first: RAM cleared, CMOS kept.
  FinishedBoot boot(const image::Bytes &flash = demo().flash, const EFI_PEI_PPI_DESCRIPTOR *sec_ppis = nullptr) {
    board().loadFlash(flash);
    board::BootOptions options;
    options.boot_volume = static_cast<uint32_t>(demo().boot_volume);
    options.sec_ppis = sec_ppis;
    return FinishedBoot(board().boot(options));
  }
};

TEST_F(DataStoreBoot, ACmosReloadIsRememberedInCmosAndTheErrorLogOverTheNextBoots) {
  setCmos(kCheckRegister, 0x13);
  setCmos(0x20, 0x77);
  setCmos(0x50, 0x77);
  setCmos(0x79, 0x00);

  // Boot 1: the check byte is neither trusted nor a reload mark.
  FinishedBoot first = boot();
  EXPECT_TRUE(first.reported(CMOS_DEFAULTS_LOADED));
  EXPECT_EQ(cmos(0x20), 0x00) << "CMOS nobody holds was cleared";
  EXPECT_EQ(cmos(0x50), 0x77) << "the manager's register is the manager's";
  EXPECT_EQ(cmos(0x79), 0x7F) << "the defaults of keys 0x79 and 0x179";
  EXPECT_EQ(cmos(kCheckRegister), CMOS_ITEM_DEFAULTS_LOADED);
  EXPECT_EQ(first.item(DEFAULTS_MODE_KEY, kDefaultsMode), image::Bytes{1});
  EXPECT_TRUE(first.defaultsMode());
  // The reload's error code records 0x9D in slot 1.
  EXPECT_EQ(cmos(kSlot1Register), 0x9D);
  EXPECT_EQ(first.item(ERROR_LOG_SLOT1_KEY), image::Bytes{0x9D});
  EXPECT_EQ(first.item(ERROR_LOG_SLOT1_KEY + 1), image::Bytes{0x00});
  EXPECT_EQ(first.item(ERROR_LOG_SLOT2_KEY), image::Bytes{0x00});
  const std::array<uint8_t, 256> after_first = board().cmos().contents();

  // Boot 2: the mark is found, CMOS is left alone, defaults mode again, and
  // the variable service searches "StdDefaults" first.
  FinishedBoot second = boot();
  EXPECT_FALSE(second.reported(CMOS_DEFAULTS_LOADED));
  const std::array<uint8_t, 256> &after_second = board().cmos().contents();
  // Nothing but the clock changed, and the capsule check's seen marker
  // (upper bank 0x74), which boot 1 set and boot 2 clears.
  constexpr size_t kCapsuleMarker = 0x80 + 0x74;
  EXPECT_TRUE(
      std::equal(after_first.begin() + 0x0E, after_first.begin() + kCapsuleMarker, after_second.begin() + 0x0E));
  EXPECT_TRUE(std::equal(after_first.begin() + kCapsuleMarker + 1, after_first.end(),
                         after_second.begin() + kCapsuleMarker + 1));
  EXPECT_EQ(after_second[kCapsuleMarker], 0x00);
  EXPECT_TRUE(second.defaultsMode());
  EXPECT_EQ(second.item(DEFAULTS_MODE_KEY, kDefaultsMode), image::Bytes{1});
  EXPECT_NE(second.nvramMode() & NVRAM_LOCATION_DEFAULTS_FIRST, 0u);
  EXPECT_EQ(second.timeout(), 10) << "the value of \"StdDefaults\"";
  EXPECT_EQ(second.item(ERROR_LOG_SLOT1_KEY), image::Bytes{0x9D}) << "the slot outlasts the boot";
  EXPECT_EQ(second.item(ERROR_LOG_SLOT1_KEY + 1), image::Bytes{0x00}) << "its second byte is kept in CMOS too";

  // A later phase applies the defaults and clears the mark: boot 3 trusts
  // CMOS and reads NVRAM first. (Only 0xA5 does the latter; the variable
  // service takes any other byte of item 2 as a request for defaults.)
  setCmos(kCheckRegister, CMOS_ITEM_UNTOUCHED);
  FinishedBoot third = boot();
  EXPECT_FALSE(third.reported(CMOS_DEFAULTS_LOADED));
  EXPECT_FALSE(third.defaultsMode());
  EXPECT_EQ(third.item(DEFAULTS_MODE_KEY, kDefaultsMode), std::nullopt);
  EXPECT_EQ(third.nvramMode() & NVRAM_LOCATION_DEFAULTS_FIRST, 0u);
  EXPECT_EQ(third.timeout(), 5) << "the NVRAM copy's value";
  EXPECT_EQ(third.item(ERROR_LOG_SLOT1_KEY), image::Bytes{0x9D});
}

TEST_F(DataStoreBoot, TheControllerByteGoesToCmosAndTheStore) {
  setCmos(kCheckRegister, CMOS_ITEM_GOOD);
  board().keyboard().loadOutputAtReset(0xA7, board::KeyboardController::kParityError);
  FinishedBoot booted = boot();
  EXPECT_EQ(cmos(0x7F), 0xA7);
  EXPECT_EQ(booted.item(0x40), image::Bytes{0xA7});
}

// The values written to a lower-bank register of the chip, in order.
std::vector<uint8_t> writesOf(const std::vector<IoAccess> &trace, uint8_t reg) {
  std::vector<uint8_t> values;
  for (size_t i = 0; i + 1 < trace.size(); i++) {
    if (trace[i] == IoAccess{0x70, 1, IoDirection::kWrite, reg | 0x80u} && trace[i + 1].port == 0x71 &&
        trace[i + 1].direction == IoDirection::kWrite) {
      values.push_back(static_cast<uint8_t>(trace[i + 1].value));
    }
  }
  return values;
}

// The demo board has booted before by its NVRAM ("MonotonicCounter"), but
// its chip is fresh and item 2 reads 0. The store's reload (hook 6) clears
// its own bytes and leaves the manager's; the manager (hook 10) finds its
// chip good and stores its address in 0x42-0x45. The clock keeps its date.
TEST_F(DataStoreBoot, TheDemoBoardsFirstBootReloadsTheStoreBeforeTheManagerStoresItsAddress) {
  board().bus().clearTrace();
  FinishedBoot first = boot();
  EXPECT_TRUE(first.reported(CMOS_DEFAULTS_LOADED));
  EXPECT_EQ(cmos(kCheckRegister), CMOS_ITEM_DEFAULTS_LOADED);
  EXPECT_EQ(cmos(kSlot1Register), 0x9D);

  CMOS_MANAGER_PPI *manager = first.manager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(first.managerStatus(CMOS_STS_FIRST_BOOT | CMOS_STS_DEFAULTS_LOADED | CMOS_STS_BAD_CHECKSUM), 0u)
      << "a fresh chip's checksum bytes are 0, which match; the manager loads nothing";
  const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(manager));
  EXPECT_EQ(writesOf(board().bus().trace(), 0x42),
            (std::vector<uint8_t>{board::kPeiTempRamBase >> 24, static_cast<uint8_t>(address >> 24)}))
      << "the record before and after memory; the reload writes none of the manager's bytes";
  uint32_t in_chip = 0;
  EXPECT_EQ(manager->ReadManagerAddress(manager, &in_chip), EFI_SUCCESS);
  EXPECT_EQ(in_chip, address);

  EXPECT_EQ(cmos(kCenturyRegister), 0x20);
  EFI_TIME time{};
  EXPECT_EQ(manager->GetTime(manager, &time), EFI_SUCCESS);
  EXPECT_EQ(time.Year, 2025) << "the reload spares the century";
}

// A board on the first boot of both: fresh chip, NVRAM erased. The store
// reloads its items; the manager's first-boot defaults follow, every boot
// while "MonotonicCounter" is missing, and leave every byte the store and
// the error log hold.
TEST_F(DataStoreBoot, OnAFirstBootTheManagersDefaultsLeaveTheStoresBytes) {
  const image::Bytes flash = test::withErasedNvram(demo().flash);
  FinishedBoot first = boot(flash);
  EXPECT_TRUE(first.reported(CMOS_DEFAULTS_LOADED));
  EXPECT_TRUE(first.defaultsMode());
  ASSERT_NE(first.manager(), nullptr);
  EXPECT_EQ(first.managerStatus(CMOS_STS_FIRST_BOOT | CMOS_STS_DEFAULTS_LOADED),
            CMOS_STS_FIRST_BOOT | CMOS_STS_DEFAULTS_LOADED);
  EXPECT_EQ(cmos(kCheckRegister), CMOS_ITEM_DEFAULTS_LOADED) << "the reload's mark, not the manager's 0xA5";
  EXPECT_EQ(first.item(0x79), image::Bytes{0x0F});
  EXPECT_EQ(first.item(0x179), image::Bytes{0x07});
  EXPECT_EQ(cmos(0x64), 0x01);
  EXPECT_EQ(cmos(0x6A), 0x03);
  // The reload's error code waits for the status code PPI (hook 11), so its
  // record lands after the manager's defaults.
  EXPECT_EQ(cmos(kSlot1Register), 0x9D);
  EXPECT_EQ(cmos(0x48), 0x01);
  EXPECT_EQ(cmos(0x89), 0x0A);
  EXPECT_EQ(cmos(kCenturyRegister), 0x20);

  // Boot 2: the store finds its mark and stays in defaults mode; the
  // manager, on another first boot, loads its defaults around the slot.
  FinishedBoot second = boot(flash);
  EXPECT_FALSE(second.reported(CMOS_DEFAULTS_LOADED));
  EXPECT_TRUE(second.defaultsMode());
  EXPECT_EQ(second.managerStatus(CMOS_STS_FIRST_BOOT | CMOS_STS_DEFAULTS_LOADED),
            CMOS_STS_FIRST_BOOT | CMOS_STS_DEFAULTS_LOADED);
  EXPECT_EQ(second.item(ERROR_LOG_SLOT1_KEY), image::Bytes{0x9D}) << "slot 1 outlasts the manager's defaults";
  EXPECT_EQ(second.item(0x79), image::Bytes{0x0F});
  EXPECT_EQ(cmos(0x64), 0x01);
  EXPECT_EQ(cmos(kCheckRegister), CMOS_ITEM_DEFAULTS_LOADED);
}

// An indicator mailbox in nonzero mode, and a progress-indicator enable PPI
// that says no: progress codes reach the mailbox only when the store's
// setting 0x9042 is nonzero.
struct IndicatorPlatform {
  static constexpr uint16_t kMailbox = 0x600;
  static EFI_STATUS EFIAPI disabled(CONST EFI_PEI_SERVICES **, VOID *buffer, UINTN, UINTN) {
    *static_cast<uint8_t *>(buffer) = 0;
    return EFI_SUCCESS;
  }
  EFI_GUID mode_guid = PEI_INDICATOR_MODE_PPI_GUID;
  EFI_GUID port_guid = PEI_INDICATOR_PORT_PPI_GUID;
  EFI_GUID enable_guid = PEI_PROGRESS_INDICATOR_ENABLE_PPI_GUID;
  PEI_INDICATOR_MODE_PPI mode{1};
  uint16_t base = kMailbox;
  PEI_INDICATOR_PORT_PPI port{&base};
  PEI_PROGRESS_INDICATOR_ENABLE_PPI enable{disabled};
  EFI_PEI_PPI_DESCRIPTOR list[3] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &mode_guid, &mode},
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &port_guid, &port},
      {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &enable_guid, &enable},
  };
};

TEST_F(DataStoreBoot, ProgressIndicatorsFollowTheSettingInTheDvarStore) {
  IndicatorPlatform platform;
  // The demo's copy A says 1; the same image with a copy A that says 0.
  image::Bytes flash_off = demo().flash;
  image::DvarLog off;
  off.add({.guid = kPlatform, .id = PROGRESS_INDICATOR_SETTING_KEY, .data = {0x00}});
  image::Bytes copy = image::buildDvarCopy(off);
  std::copy(copy.begin(), copy.end(),
            flash_off.begin() + (image::kDvarCopyAAddress - (0x100000000 - flash_off.size())));

  struct Case {
    const char *name;
    const image::Bytes &flash;
    uint8_t setting;
  };
  const Case cases[] = {{"setting 1", demo().flash, 1}, {"setting 0", flash_off, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    setCmos(kCheckRegister, CMOS_ITEM_GOOD);
    board().attachIndicatorMailbox(IndicatorPlatform::kMailbox);
    FinishedBoot booted = boot(c.flash, platform.list);
    EXPECT_EQ(booted.item(PROGRESS_INDICATOR_SETTING_KEY), image::Bytes{c.setting});
    size_t progress = 0;
    for (const BoardEvent &event : booted.report().events) {
      if (event.kind == EventKind::kIndicator && event.detail == 0x7E) progress++;
    }
    if (c.setting != 0) {
      EXPECT_GT(progress, 0u) << "the memory PEIM's progress codes carry indicator 3";
    } else {
      EXPECT_EQ(progress, 0u);
    }
    board().detachIndicatorMailbox();
  }
}

}  // namespace
