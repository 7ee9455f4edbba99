// The CMOS manager on the board: a core record with the CPU I/O PPI, the
// clock chip in a state a test chooses, a read-only variable PPI that does
// or does not know "MonotonicCounter", and the port traffic to the chip in
// the shape the manager makes it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "cmos/cmos_access.h"
#include "cmos/cmos_manager.h"
#include "cmos/cmos_tables.h"
#include "cmos_manager_hob.h"
#include "ppi/read_only_variable.h"
#include "tests/statuscode/platform_fixture.h"

namespace cmostest {

using board::IoAccess;
using board::IoDirection;

inline IoAccess out(uint16_t port, uint32_t value) { return {port, 1, IoDirection::kWrite, value}; }
inline IoAccess in(uint16_t port, uint32_t value) { return {port, 1, IoDirection::kRead, value}; }

// The accesses of one register as the manager makes them.
inline std::vector<IoAccess> lowerRead(uint8_t reg, uint8_t value) { return {out(0x70, reg | 0x80u), in(0x71, value)}; }
inline std::vector<IoAccess> lowerWrite(uint8_t reg, uint8_t value) {
  return {out(0x70, reg | 0x80u), out(0x71, value)};
}
inline std::vector<IoAccess> upperRead(uint8_t reg, uint8_t value) { return {out(0x72, reg), in(0x73, value)}; }
inline std::vector<IoAccess> upperWrite(uint8_t reg, uint8_t value) { return {out(0x72, reg), out(0x73, value)}; }

inline std::vector<IoAccess> concat(std::initializer_list<std::vector<IoAccess>> parts) {
  std::vector<IoAccess> all;
  for (const std::vector<IoAccess> &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A read-only variable PPI (the older one, as the manager uses it) that
// answers "MonotonicCounter" when the board has booted before.
struct FakeVariables {
  EFI_PEI_READ_ONLY_VARIABLE_PPI ppi{getVariable, nullptr};
  struct Call {
    std::u16string name;
    bool attributes;
    UINTN size;
    bool buffer;
  };
  static inline std::vector<Call> calls;
  static inline bool has_counter = true;
  static EFI_STATUS EFIAPI getVariable(CONST EFI_PEI_SERVICES **, CONST CHAR16 *name, CONST EFI_GUID *guid,
                                       UINT32 *attributes, UINTN *size, VOID *data) {
    calls.push_back({reinterpret_cast<const char16_t *>(name), attributes != nullptr, *size, data != nullptr});
    const EFI_GUID global = EFI_GLOBAL_VARIABLE_GUID;
    if (!has_counter || std::memcmp(guid, &global, sizeof(global)) != 0) return EFI_NOT_FOUND;
    if (*size < 4) return EFI_BUFFER_TOO_SMALL;
    *size = 4;
    std::memset(data, 0x11, 4);
    return EFI_SUCCESS;
  }
};

// What the chip holds, and how the board stands, before a test starts the
// manager.
struct ChipSetup {
  bool battery = true;
  bool rtc_power_failed = false;
  bool bootstrap = true;
  bool booted_before = true;  // the variable PPI knows "MonotonicCounter"
  std::function<void(std::array<uint8_t, 256> &)> fill;
};

class CmosFixture : public test::PlatformFixture {
 protected:
  void SetUp() override { start({}); }
  void TearDown() override {
    chip().holdUpdateInProgress(false);
    board().restoreFactoryClock();
    PlatformFixture::TearDown();
  }

  // A fresh core on a board power-cycled into the given state; the trace
  // starts empty.
  void start(const ChipSetup &setup) {
    chip().holdUpdateInProgress(false);
    chip().restoreFactoryState();
    std::array<uint8_t, 256> bytes = chip().contents();
    if (setup.fill) setup.fill(bytes);
    chip().loadContents(bytes);
    if (!setup.battery) chip().removeBattery();
    board().pci().setRtcPowerFailed(setup.rtc_power_failed);
    PlatformFixture::SetUp();  // power-cycles: a dead battery loses the chip here
    board().cpu().reset(setup.bootstrap ? board::Processor::kBootstrap : board::Processor::kApplication);
    FakeVariables::calls.clear();
    FakeVariables::has_counter = setup.booted_before;
    installPpi(EFI_GUID(EFI_PEI_READ_ONLY_VARIABLE_PPI_GUID), &variables_.ppi);
    bus().clearTrace();
  }

  // The manager as the first pre-memory hook run creates it.
  CMOS_MANAGER_PPI *create() {
    CMOS_MANAGER_PPI *record = CmosFindOrCreateManager(services());
    bus().clearTrace();
    return record;
  }

  CMOS_MANAGER_PPI *installed() {
    const EFI_GUID guid = CMOS_MANAGER_PPI_GUID;
    void *ppi = nullptr;
    if ((*services())->LocatePpi(services(), &guid, 0, nullptr, &ppi) != EFI_SUCCESS) return nullptr;
    return static_cast<CMOS_MANAGER_PPI *>(ppi);
  }

  board::RtcCmos &chip() const { return board().cmos(); }
  uint8_t reg(uint16_t index) const { return chip().contents()[index]; }
  std::vector<IoAccess> cmosTraffic() const { return accessesTo(0x70, 0x73); }

  // Writes of one managed register seen on the bus.
  size_t writesOf(uint8_t index) const {
    std::vector<IoAccess> traffic = cmosTraffic();
    size_t count = 0;
    for (size_t i = 0; i + 1 < traffic.size(); i++) {
      bool lower = index < 0x80 && traffic[i] == out(0x70, index | 0x80u) && traffic[i + 1].port == 0x71;
      bool upper = index >= 0x80 && traffic[i] == out(0x72, index) && traffic[i + 1].port == 0x73;
      if ((lower || upper) && traffic[i + 1].direction == IoDirection::kWrite) count++;
    }
    return count;
  }

  FakeVariables variables_;
};

// The record is byte-packed: a field is copied out before an assertion
// binds a reference to it.
template <typename T>
T field(T value) {
  return value;
}

// The managed registers LoadDefaults leaves alone: the manager's address and
// latches, the token registers other modules keep, and every byte another
// owner holds: the data store's items and check byte, the error log's slots
// and the controller byte.
inline bool isPersistent(int r) {
  static constexpr int kKept[] = {0x42, 0x43, 0x44, 0x45, 0x46, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x60, 0x61, 0x64,
                                  0x66, 0x67, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x78, 0x79, 0x7F};
  return std::find(std::begin(kKept), std::end(kKept), r) != std::end(kKept);
}

// Register 0x89's entry of the defaults image: the 49th managed register
// that is not persistent.
inline constexpr int kEntryOf0x89 = 49;

}  // namespace cmostest
