// A core record, services table and HOB list set up in the board's memory,
// so tests can call services directly with real 32-bit addresses.
#pragma once

#include "board/board.h"
#include "board/memory_map.h"
#include "core/pei_core_private.h"

namespace test {

class CoreHarness {
 public:
  // An empty volume for cores that walk their boot volume, just below the
  // record: in permanent RAM, where it outlasts the switch to memory, as a
  // boot volume in flash does.
  static constexpr uint32_t kEmptyVolumeAddress = board::kBareCoreAddress - 0x100;
  static constexpr uint32_t kEmptyVolumeSize = 0x100;

  enum class Setup {
    kBare,        // record, services and PHIT only: an empty PPI database
    kFirstEntry,  // everything the first entry does before its hook list
  };

  // Power-cycles the board, then builds the record at board::kBareCoreAddress
  // with a PHIT over the PEI temporary RAM (or over [hob_base, hob_base +
  // hob_size) when given).
  explicit CoreHarness(uint32_t hob_base = board::kPeiTempRamBase, uint32_t hob_size = board::kPeiTempRamSize,
                       Setup setup = Setup::kBare);
  explicit CoreHarness(Setup setup) : CoreHarness(board::kPeiTempRamBase, board::kPeiTempRamSize, setup) {}

  PEI_CORE_PRIVATE *core() const { return core_; }
  const EFI_PEI_SERVICES **services() const { return PeiServicesOf(core_); }
  EFI_HOB_HANDOFF_INFO_TABLE *phit() const { return core_->HobList; }
  const EFI_SEC_PEI_HAND_OFF *handOff() const { return hand_off_; }
  board::Board &board() const { return board::Board::instance(); }

 private:
  PEI_CORE_PRIVATE *core_;
  EFI_SEC_PEI_HAND_OFF *hand_off_;
};

// Address of a host object as the firmware sees it.
template <typename T>
uint32_t addressOf(const T *pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

}  // namespace test
