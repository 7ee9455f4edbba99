// A core record on the board with the CPU I/O PPI in the services table,
// PPIs a test installs for the length of the test, and records placed in
// board RAM where the firmware's 32-bit pointers can reach them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "board/board.h"
#include "platform/cpu_io.h"
#include "ppi/stall.h"
#include "tests/support/core_harness.h"

namespace test {

// A Stall PPI that only counts its calls; cleared by every fixture.
struct CountingStall {
  EFI_PEI_STALL_PPI ppi{1, stall};
  static inline std::vector<UINTN> calls;
  static EFI_STATUS EFIAPI stall(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_STALL_PPI *, UINTN microseconds) {
    calls.push_back(microseconds);
    return EFI_SUCCESS;
  }
};

class PlatformFixture : public testing::Test {
 protected:
  // Below the harness's record, above any page a test allocates.
  static constexpr uint32_t kLowArena = board::kPermanentRamBase + 0x200000;

  void SetUp() override {
    harness_.emplace();
    EXPECT_EQ(CpuIoPreMemoryHook(nullptr, services()), EFI_SUCCESS);
    arena_next_ = kLowArena;
    CountingStall::calls.clear();
    bus().clearTrace();
  }
  void TearDown() override { board::Board::instance().detachIndicatorMailbox(); }

  const EFI_PEI_SERVICES **services() const { return harness_->services(); }
  board::Board &board() const { return board::Board::instance(); }
  board::IoBus &bus() const { return board().bus(); }

  void installPpi(const EFI_GUID &guid, const void *interface) {
    Installed &slot = installed_.emplace_back();
    slot.guid = guid;
    slot.descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &slot.guid,
                       const_cast<void *>(interface)};
    ASSERT_EQ((*services())->InstallPpi(services(), &slot.descriptor), EFI_SUCCESS);
  }

  // Copies bytes into board RAM below 4 GiB and returns their address there.
  template <typename T = uint8_t>
  T *place(const void *bytes, size_t size) {
    auto *where = reinterpret_cast<uint8_t *>(uintptr_t{arena_next_});
    std::memcpy(where, bytes, size);
    arena_next_ += static_cast<uint32_t>((size + 15) & ~size_t{15});
    return reinterpret_cast<T *>(where);
  }
  const char *placeText(const char *text) { return place<const char>(text, std::strlen(text) + 1); }

  std::vector<board::IoAccess> accessesTo(uint16_t first, uint16_t last) const {
    std::vector<board::IoAccess> out;
    for (const board::IoAccess &access : bus().trace()) {
      if (access.port >= first && access.port <= last) out.push_back(access);
    }
    return out;
  }

 private:
  struct Installed {
    EFI_GUID guid;
    EFI_PEI_PPI_DESCRIPTOR descriptor;
  };
  std::optional<CoreHarness> harness_;
  std::deque<Installed> installed_;
  uint32_t arena_next_ = kLowArena;
};

}  // namespace test
