#include "board/cpu_model.h"

namespace board {

void CpuModel::reset(Processor processor) {
  msrs_.clear();
  msrs_[kMsrApicBase] = kApicBaseDefault | kApicBaseEnable | (processor == Processor::kBootstrap ? kApicBaseBsp : 0);
  msrs_[kMsrEfer] = 0;
  idtr = {0x3FF, 0};
  cr0 = 0x60000010;  // caches disabled, as after reset; SEC enables what it needs
  cr3 = 0;
  cr4 = 0;
}

void CpuModel::writeMsr(uint32_t index, uint64_t value) {
  if (index == kMsrApicBase) value = (value & ~kApicBaseBsp) | (readMsr(kMsrApicBase) & kApicBaseBsp);
  msrs_[index] = value;
}

uint64_t CpuModel::readMsr(uint32_t index) const {
  auto it = msrs_.find(index);
  return it == msrs_.end() ? 0 : it->second;
}

CpuidResult CpuModel::cpuid(uint32_t leaf) const {
  switch (leaf) {
    case 0x80000000: return {0x80000008, 0, 0, 0};
    case 0x80000001:
      // EDX bit 29: long mode; bit 20: no-execute.
      return {0, 0, 0, long_mode_capable ? (1u << 29) | (1u << 20) : 0u};
    default: return {0, 0, 0, 0};
  }
}

}  // namespace board
