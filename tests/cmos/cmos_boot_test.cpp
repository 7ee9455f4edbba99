// The CMOS manager in whole boots of the demo image on the board: the move
// into memory, and what it decides over several power cycles with the
// battery taken out and put back on a board that never booted before. The
// data store shares the chip and runs first in hook list A; where its reload
// from defaults touches the manager's registers, the tests say so.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "board/board.h"
#include "board/memory_map.h"
#include "cmos_manager_hob.h"
#include "ppi/cmos_manager.h"
#include "scenarios/demo_image.h"
#include "tests/support/first_boot_flash.h"
#include "tools/peisim/model/boot_summary.h"
#include "tools/peisim/model/cmos_state.h"
#include "variables/data_store.h"

namespace {

using board::IoAccess;
using board::IoDirection;

// The data store's check byte, CMOS item 2.
constexpr uint8_t kDataStoreCheckRegister = 0x6F;

class CmosBoots : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::optional<std::string> dir = scenarios::sampleModuleDir();
    if (!dir) GTEST_SKIP() << "built without the sample modules";
    demo_ = new scenarios::DemoImage(scenarios::buildDemoImage(*dir));
  }
  static void TearDownTestSuite() {
    delete demo_;
    demo_ = nullptr;
  }
  void SetUp() override {
    if (demo_ == nullptr) GTEST_SKIP();
    board().restoreFactoryClock();
    board().loadFlash(demo_->flash);
  }
  void TearDown() override { board().restoreFactoryClock(); }

  board::Board &board() { return board::Board::instance(); }

  // One boot after a power cycle; the manager as the boot left it.
  peisim::CmosManagerState boot() {
    board::BootOptions options;
    options.boot_volume = static_cast<uint32_t>(demo_->boot_volume);
    std::optional<peisim::CmosManagerState> manager =
        peisim::inspectCmosManager(peisim::inspectBoot(board().boot(options)));
    EXPECT_TRUE(manager.has_value());
    return manager.value_or(peisim::CmosManagerState{});
  }

  void setCmos(uint8_t reg, uint8_t value) {
    std::array<uint8_t, 256> bytes = board().cmos().contents();
    bytes[reg] = value;
    board().cmos().loadContents(bytes);
  }

  uint32_t addressInChip() {
    const auto &bytes = board().cmos().contents();
    return uint32_t{bytes[0x42]} << 24 | uint32_t{bytes[0x43]} << 16 | uint32_t{bytes[0x44]} << 8 | bytes[0x45];
  }

  static inline scenarios::DemoImage *demo_ = nullptr;
};

// The values written to registers 0x42-0x45, one address per write of 0x42.
std::vector<uint32_t> addressesWritten(const std::vector<IoAccess> &trace) {
  std::vector<uint32_t> addresses;
  for (size_t i = 0; i + 1 < trace.size(); i++) {
    const IoAccess &index = trace[i];
    const IoAccess &data = trace[i + 1];
    if (index.port != 0x70 || index.direction != IoDirection::kWrite || data.port != 0x71 ||
        data.direction != IoDirection::kWrite) {
      continue;
    }
    unsigned reg = index.value & 0x7F;
    if (reg == 0x42) addresses.push_back(0);
    if (reg >= 0x42 && reg <= 0x45 && !addresses.empty()) addresses.back() = addresses.back() << 8 | data.value;
  }
  return addresses;
}

TEST_F(CmosBoots, TheManagersAddressFollowsTheRecordIntoPermanentMemory) {
  // A board that has booted before in every respect: its NVRAM holds
  // "MonotonicCounter" and its CMOS the data store's trusted check byte, so
  // the store reloads nothing and only the manager writes 0x42-0x45.
  setCmos(kDataStoreCheckRegister, CMOS_ITEM_UNTOUCHED);
  board().bus().clearTrace();
  peisim::CmosManagerState manager = boot();
  std::vector<uint32_t> written = addressesWritten(board().bus().trace());
  ASSERT_EQ(written.size(), 2u) << "once before memory, once after";
  EXPECT_GE(written[0], board::kPeiTempRamBase);
  EXPECT_LT(written[0], board::kPeiTempRamBase + board::kPeiTempRamSize) << "the record in the temporary pool";
  EXPECT_EQ(written[1], manager.address) << "where the post-memory hook located it";
  EXPECT_GE(manager.address, board::kPermanentRamBase);
  EXPECT_EQ(addressInChip(), manager.address);

  ASSERT_TRUE(manager.hob.has_value());
  const auto *hob = reinterpret_cast<const CMOS_MANAGER_HOB *>(uintptr_t{*manager.hob});
  EXPECT_EQ(hob->Data.Status, manager.status) << "the HOB's status stays current";
  EXPECT_EQ(manager.status & (CMOS_STS_MEMORY | CMOS_STS_INSTALLED | CMOS_STS_VALID),
            CMOS_STS_MEMORY | CMOS_STS_INSTALLED | CMOS_STS_VALID);
  EXPECT_EQ(manager.status & (CMOS_STS_FIRST_BOOT | CMOS_STS_DEFAULTS_LOADED), 0u)
      << "the demo board has booted before and its chip is good: nothing to load";
  EXPECT_EQ(board().cmos().contents()[kDataStoreCheckRegister], CMOS_ITEM_UNTOUCHED);
}

TEST_F(CmosBoots, ABatteryTakenOutAndPutBackLeadsFromBufferedModeToDefaultsLoaded) {
  board().loadFlash(test::withErasedNvram(demo_->flash));
  peisim::CmosManagerState first = boot();
  EXPECT_EQ(first.status & (CMOS_STS_USABLE | CMOS_STS_BUFFERED | CMOS_STS_POWER_LOST | CMOS_STS_FIRST_BOOT |
                            CMOS_STS_DEFAULTS_LOADED),
            CMOS_STS_USABLE | CMOS_STS_FIRST_BOOT | CMOS_STS_DEFAULTS_LOADED);
  EXPECT_EQ(board().cmos().contents()[0x6F], CMOS_ITEM_DEFAULTS_LOADED)
      << "the data store's reload of the first boot, which the manager's defaults leave alone";

  // Out: the next power cycle loses the chip, and the bridge latches it.
  board().cmos().removeBattery();
  board().bus().clearTrace();
  peisim::CmosManagerState dead = boot();
  EXPECT_EQ(dead.status & (CMOS_STS_USABLE | CMOS_STS_BUFFERED | CMOS_STS_POWER_LOST),
            CMOS_STS_BUFFERED | CMOS_STS_POWER_LOST);
  // The garbage fails the data store's check: its reload leaves the
  // manager's registers to the manager, which adds no address of its own.
  EXPECT_TRUE(addressesWritten(board().bus().trace()).empty()) << "no address on a chip that cannot keep it";

  EXPECT_EQ(board().pci().read8(0x1F, 0, 0xA4) & 0x04, 0) << "acted on: the bridge's latch is cleared";

  // Back in: the RAM is usable again, and no new power failure is latched.
  // It is still a first boot, so the defaults go in once; the chip still
  // holds the dead boot's garbage in the manager's registers.
  board().cmos().restoreBattery();
  board().bus().clearTrace();
  peisim::CmosManagerState back = boot();
  EXPECT_EQ(back.status & (CMOS_STS_USABLE | CMOS_STS_BUFFERED | CMOS_STS_POWER_LOST | CMOS_STS_DEFAULTS_LOADED),
            CMOS_STS_USABLE | CMOS_STS_DEFAULTS_LOADED);
  size_t loads = 0;
  const std::vector<IoAccess> &trace = board().bus().trace();
  for (size_t i = 0; i + 1 < trace.size(); i++) {
    if (trace[i] == IoAccess{0x72, 1, IoDirection::kWrite, 0x89} && trace[i + 1].port == 0x73 &&
        trace[i + 1].direction == IoDirection::kWrite) {
      loads++;
    }
  }
  EXPECT_EQ(loads, 1u);
  const auto &bytes = board().cmos().contents();
  EXPECT_EQ(bytes[0x89], 0x0A);
  EXPECT_EQ(bytes[0x46] & 0x0C, 0x0C) << "defaults loaded and first boot latched";
  EXPECT_EQ(back.status & CMOS_STS_BAD_CHECKSUM, 0u) << "the defaults mended it";
  EXPECT_EQ(addressInChip(), back.address);
}

}  // namespace
