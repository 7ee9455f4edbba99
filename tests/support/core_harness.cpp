#include "tests/support/core_harness.h"

#include <cstring>

#include "core/hob_list.h"
#include "core/pei_main.h"
#include "core/ppi_database.h"
#include "core/services_pointer.h"

namespace test {

CoreHarness::CoreHarness(uint32_t hob_base, uint32_t hob_size) {
  board::Board &board = board::Board::instance();
  board.powerCycle();
  board.cpu().idtr = {0x7FF, kIdtBase};
  core_ = reinterpret_cast<PEI_CORE_PRIVATE *>(uintptr_t{kRecordAddress});
  std::memset(core_, 0, sizeof(*core_));
  core_->Signature = PEI_CORE_SIGNATURE;
  core_->ServicesTable = gPeiServicesTemplate;
  core_->Services = &core_->ServicesTable;
  core_->HobList = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(uintptr_t{hob_base});
  PeiCreateHandoffHob(core_->HobList, hob_size);
  core_->TempRamBase = hob_base;
  core_->TempRamEnd = hob_base + hob_size;
  PeiInitializePpiDatabase(core_);
  WriteServicesPointer(services());
}

}  // namespace test
