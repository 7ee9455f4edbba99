// Boots of small images whose order the demo does not have: PEIMs that come
// before the memory PEIM in their volume and wait for what memory brings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.h"
#include "fuzz/reference/board_dispatch.h"
#include "fuzz/reference/seed_layouts.h"
#include "image/flash.h"
#include "image/guid.h"
#include "peims/sample_guids.h"
#include "ppi/decompress.h"
#include "ppi/dxe_ipl.h"
#include "ppi/permanent_memory.h"
#include "scenarios/demo_image.h"
#include "tools/peisim/model/dispatch_log.h"

namespace {

constexpr uint64_t kBootVolume = 0xFFF00000;
constexpr EFI_GUID kWaiterFile = {0x6B4C2D60, 0x8F3E, 0x4071, {0xAB, 0x22, 0x3D, 0x4E, 0x5F, 0x60, 0x71, 0x60}};

struct WaitingBoot {
  board::BootReport report;
  peisim::DispatchLog log;
};

// A boot volume holding the core's file, a PEIM waiting for Waited and the
// memory PEIM, in this order, booted on the board.
WaitingBoot bootWithWaiterBeforeMemory(const EFI_GUID &waited) {
  std::optional<std::string> dir = scenarios::sampleModuleDir();
  if (!dir) throw std::runtime_error("built without the sample modules");
  std::vector<image::ModuleFile> modules;
  const std::string depex = scenarios::pushDepex(waited);
  image::Volume volume;
  volume.files = {
      scenarios::moduleFile({SAMPLE_PEI_CORE_FILE_GUID, "pei_core_stub", "PeiCore", EFI_FV_FILETYPE_PEI_CORE,
                             scenarios::Form::kPe32, nullptr},
                            *dir, modules),
      scenarios::moduleFile({kWaiterFile, "idle", "Waiter", EFI_FV_FILETYPE_PEIM, scenarios::Form::kTe, depex.c_str()},
                            *dir, modules),
      scenarios::moduleFile({SAMPLE_MEMORY_FILE_GUID, "memory_init", "MemoryInitPeim", EFI_FV_FILETYPE_PEIM,
                             scenarios::Form::kTe, nullptr},
                            *dir, modules),
  };
  image::FlashImage flash;
  flash.placeVolume(kBootVolume, volume);
  board::Board &board = board::Board::instance();
  board.loadFlash(flash.bytes());
  board::BootOptions options;
  options.boot_volume = static_cast<uint32_t>(kBootVolume);
  WaitingBoot boot;
  boot.report = board.boot(options);
  boot.log = peisim::decodeDispatchLog(boot.report.debug_events, modules);
  return boot;
}

// What the memory PEIM, the switch and hook list B install must reach the
// PEIMs the pass before the switch found waiting: the pass after the
// resumed one starts them.
TEST(DispatchBoot, APeimBeforeTheMemoryPeimWaitingForWhatMemoryBringsStartsInThePassAfterTheSwitch) {
  struct {
    const char *installer;
    EFI_GUID waited;
  } cases[] = {
      {"the switch", EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID},
      {"hook list B", EFI_DXE_IPL_PPI_GUID},
      {"hook list B", EFI_PEI_DECOMPRESS_PPI_GUID},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("waiting for ") + image::formatGuid(c.waited) + ", installed by " + c.installer);
    WaitingBoot boot = bootWithWaiterBeforeMemory(c.waited);
    ASSERT_TRUE(boot.log.memory_switch.has_value()) << "the memory PEIM ran";
    EXPECT_EQ(boot.log.memory_switch->pass, 1u);
    std::vector<const peisim::PeimStart *> waiter;
    for (const peisim::PeimStart &start : boot.log.starts) {
      if (start.peim.name == "Waiter") waiter.push_back(&start);
    }
    ASSERT_EQ(waiter.size(), 1u) << "started once";
    EXPECT_EQ(waiter[0]->kind, "dispatch");
    EXPECT_EQ(waiter[0]->pass, 2u) << "in the pass after the resumed one";
    EXPECT_GT(waiter[0]->event, boot.log.memory_switch->event);
    for (const peisim::NotStarted &never : boot.log.never_started) EXPECT_NE(never.peim.name, "Waiter");
  }
}

// The dispatch fuzzer's seeds, in every build: the core and the reference
// agree on each, and each reads back from the bytes written for it.
TEST(DispatchBoot, TheCoreAndTheReferenceAgreeOnTheHandWrittenLayouts) {
  std::optional<std::string> dir = scenarios::sampleModuleDir();
  ASSERT_TRUE(dir.has_value());
  fuzz::LayoutBuilder builder(*dir);
  for (const fuzz::NamedLayout &seed : fuzz::seedLayouts()) {
    SCOPED_TRACE(seed.name);
    image::Bytes bytes = fuzz::writeLayout(seed.layout);
    EXPECT_EQ(fuzz::writeLayout(fuzz::readLayout(bytes.data(), bytes.size())), bytes);
    EXPECT_EQ(fuzz::compareDispatch(builder, seed.layout), "");
  }
}

}  // namespace
