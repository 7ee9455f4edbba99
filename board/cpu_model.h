// The processor state the firmware reads or writes: MSRs, control registers,
// CPUID and the interrupt descriptor table register.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace board {

inline constexpr uint32_t kMsrApicBase = 0x1B;
inline constexpr uint64_t kApicBaseBsp = 1u << 8;
inline constexpr uint64_t kApicBaseEnable = 1u << 11;
inline constexpr uint64_t kApicBaseDefault = 0xFEE00000;
inline constexpr uint32_t kMsrEfer = 0xC0000080;
inline constexpr uint64_t kEferLme = 1u << 8;
inline constexpr uint64_t kEferLma = 1u << 10;
inline constexpr uint64_t kEferNxe = 1u << 11;

inline constexpr uint64_t kCr0Pe = 1u << 0;
inline constexpr uint64_t kCr0Et = 1u << 4;
inline constexpr uint64_t kCr0Pg = 1u << 31;
inline constexpr uint64_t kCr4Pae = 1u << 5;

// CPUID leaves the model answers, and the feature bits of leaf 0x80000001 EDX.
inline constexpr uint32_t kCpuidExtendedMax = 0x80000000;
inline constexpr uint32_t kCpuidExtendedFeatures = 0x80000001;
inline constexpr uint32_t kCpuidAddressSizes = 0x80000008;
inline constexpr uint32_t kCpuidNoExecute = 1u << 20;
inline constexpr uint32_t kCpuidPage1Gb = 1u << 26;
inline constexpr uint32_t kCpuidLongMode = 1u << 29;

// Which processor of the package runs the firmware; it shows in the BSP bit
// of MSR 0x1B.
enum class Processor : uint8_t { kBootstrap, kApplication };

// What the processor is: fixed for a boot, kept across resets.
struct CpuFeatures {
  bool long_mode = true;               // CPUID 0x80000001 EDX bit 29
  bool gib_pages = true;               // 1-GiB pages (CPUID 0x80000001 EDX bit 26)
  uint8_t physical_address_bits = 39;  // CPUID 0x80000008 EAX bits 7:0
};

struct CpuidResult {
  uint32_t eax, ebx, ecx, edx;
};

struct IdtRegister {
  uint16_t limit;
  uint32_t base;
};

// One write of a control register or of EFER, in the order they happened.
struct RegisterWrite {
  enum class Register : uint8_t { kCr0, kCr3, kCr4, kEfer };
  Register reg;
  uint64_t value;
  bool operator==(const RegisterWrite &) const = default;
};

class CpuModel {
 public:
  CpuModel() { reset(); }

  // The state after a power-on reset of the given processor.
  void reset(Processor processor = Processor::kBootstrap);

  uint64_t readMsr(uint32_t index) const;
  // The BSP bit of MSR 0x1B is the hardware's and keeps its value, as does
  // EFER's long-mode-active bit.
  void writeMsr(uint32_t index, uint64_t value);

  CpuidResult cpuid(uint32_t leaf) const;

  // Control registers 0, 3 and 4; the others read 0 and ignore writes.
  uint64_t readControlRegister(uint8_t number) const;
  void writeControlRegister(uint8_t number, uint64_t value);

  // Paging on with PAE and EFER.LME: the processor runs in long mode.
  bool longModeActive() const { return (readMsr(kMsrEfer) & kEferLma) != 0; }

  const std::vector<RegisterWrite> &registerWrites() const { return register_writes_; }

  IdtRegister idtr;
  uint64_t cr0 = 0;
  uint64_t cr3 = 0;
  uint64_t cr4 = 0;
  CpuFeatures features;

 private:
  void updateLongModeActive();

  std::map<uint32_t, uint64_t> msrs_;
  std::vector<RegisterWrite> register_writes_;
};

}  // namespace board
