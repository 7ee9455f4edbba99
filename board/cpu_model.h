// The processor state the firmware reads or writes: MSRs, control registers,
// CPUID and the interrupt descriptor table register.
#pragma once

#include <cstdint>
#include <map>

namespace board {

inline constexpr uint32_t kMsrApicBase = 0x1B;
inline constexpr uint64_t kApicBaseBsp = 1u << 8;
inline constexpr uint64_t kApicBaseEnable = 1u << 11;
inline constexpr uint64_t kApicBaseDefault = 0xFEE00000;
inline constexpr uint32_t kMsrEfer = 0xC0000080;
inline constexpr uint64_t kEferLme = 1u << 8;
inline constexpr uint64_t kEferLma = 1u << 10;
inline constexpr uint64_t kEferNxe = 1u << 11;

// Which processor of the package runs the firmware; it shows in the BSP bit
// of MSR 0x1B.
enum class Processor : uint8_t { kBootstrap, kApplication };

struct CpuidResult {
  uint32_t eax, ebx, ecx, edx;
};

struct IdtRegister {
  uint16_t limit;
  uint32_t base;
};

class CpuModel {
 public:
  CpuModel() { reset(); }

  // The state after a power-on reset of the given processor.
  void reset(Processor processor = Processor::kBootstrap);

  uint64_t readMsr(uint32_t index) const;
  // The BSP bit of MSR 0x1B is the hardware's and keeps its value.
  void writeMsr(uint32_t index, uint64_t value);

  CpuidResult cpuid(uint32_t leaf) const;

  IdtRegister idtr;
  uint64_t cr0 = 0;
  uint64_t cr3 = 0;
  uint64_t cr4 = 0;
  bool long_mode_capable = true;

 private:
  std::map<uint32_t, uint64_t> msrs_;
};

}  // namespace board
