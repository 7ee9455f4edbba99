/*
 * Holds the register state the firmware sees and keeps an ordered log of its writes to CR0, CR3,
 * CR4 and EFER. Writes to EFER and to these control registers end in one recomputation of the
 * long-mode-active bit, so that bit follows the rest of the state. MSRs live in a sparse map,
 * where an index that was not stored reads 0.
 */
#include "board/cpu_model.h"

namespace board {

void CpuModel::reset(Processor processor) {
  msrs_.clear();
  // A bootstrap processor starts with 0xFEE00900, an application processor with 0xFEE00800.
  msrs_[kMsrApicBase] = kApicBaseDefault | kApicBaseEnable | (processor == Processor::kBootstrap ? kApicBaseBsp : 0);
  msrs_[kMsrEfer] = 0;
  idtr = {0x3FF, 0};
  cr0 = 0x60000010;  // caches disabled, as after reset; SEC enables what it needs
  cr3 = 0;
  cr4 = 0;
  register_writes_.clear();
}

void CpuModel::writeMsr(uint32_t index, uint64_t value) {
  if (index == kMsrApicBase) value = (value & ~kApicBaseBsp) | (readMsr(kMsrApicBase) & kApicBaseBsp);
  if (index == kMsrEfer) {
    // The log entry carries the active bit from before this write; the recomputation below changes
    // only the stored MSR.
    value = (value & ~kEferLma) | (readMsr(kMsrEfer) & kEferLma);
    register_writes_.push_back({RegisterWrite::Register::kEfer, value});
  }
  msrs_[index] = value;
  if (index == kMsrEfer) updateLongModeActive();
}

uint64_t CpuModel::readMsr(uint32_t index) const {
  auto it = msrs_.find(index);
  return it == msrs_.end() ? 0 : it->second;
}

CpuidResult CpuModel::cpuid(uint32_t leaf) const {
  switch (leaf) {
    case kCpuidExtendedMax: return {kCpuidAddressSizes, 0, 0, 0};
    case kCpuidExtendedFeatures:
      if (!features.long_mode) return {0, 0, 0, 0};
      return {0, 0, 0, kCpuidLongMode | kCpuidNoExecute | (features.gib_pages ? kCpuidPage1Gb : 0u)};
    // With 39 physical bits EAX is 0x3027.
    case kCpuidAddressSizes: return {features.physical_address_bits | (48u << 8), 0, 0, 0};  // 48-bit linear
    default: return {0, 0, 0, 0};
  }
}

uint64_t CpuModel::readControlRegister(uint8_t number) const {
  switch (number) {
    case 0: return cr0;
    case 3: return cr3;
    case 4: return cr4;
    default: return 0;
  }
}

void CpuModel::writeControlRegister(uint8_t number, uint64_t value) {
  switch (number) {
    case 0:
      cr0 = value;
      register_writes_.push_back({RegisterWrite::Register::kCr0, value});
      break;
    case 3:
      cr3 = value;
      register_writes_.push_back({RegisterWrite::Register::kCr3, value});
      break;
    case 4:
      cr4 = value;
      register_writes_.push_back({RegisterWrite::Register::kCr4, value});
      break;
    default: return;
  }
  updateLongModeActive();
}

// The processor enters long mode when paging is switched on in protected mode
// with PAE and EFER.LME set; switching paging off leaves it.
void CpuModel::updateLongModeActive() {
  bool active = (cr0 & kCr0Pe) && (cr0 & kCr0Pg) && (cr4 & kCr4Pae) && (readMsr(kMsrEfer) & kEferLme);
  uint64_t efer = readMsr(kMsrEfer);
  // Stored directly, because writeMsr would keep the old active bit, add a log entry and call back
  // into here.
  msrs_[kMsrEfer] = active ? (efer | kEferLma) : (efer & ~kEferLma);
}

}  // namespace board
