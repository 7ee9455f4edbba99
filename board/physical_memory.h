// The board's physical memory, mapped into the process at its literal
// addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace board {

struct MemoryRegion {
  std::string name;
  uint32_t base;
  uint32_t size;
  bool executable;

  uint8_t *data() const { return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(base)); }
  bool contains(uint64_t address, uint64_t length = 1) const {
    return address >= base && address + length <= static_cast<uint64_t>(base) + size;
  }
};

class PhysicalMemory {
 public:
  PhysicalMemory();
  ~PhysicalMemory();
  PhysicalMemory(const PhysicalMemory &) = delete;
  PhysicalMemory &operator=(const PhysicalMemory &) = delete;

  const MemoryRegion &flash() const { return flash_; }
  const MemoryRegion &pciExpress() const { return pci_express_; }
  const MemoryRegion &tempRam() const { return temp_ram_; }
  const MemoryRegion &permanentRam() const { return permanent_ram_; }
  // Whether [address, address + length) lies in temporary or permanent RAM.
  bool isRam(uint64_t address, uint64_t length = 1) const {
    return temp_ram_.contains(address, length) || permanent_ram_.contains(address, length);
  }

  // Places an image so that it ends at 4 GiB; the rest of the part reads as
  // erased flash. Flash is read-only to the firmware afterwards.
  void loadFlash(std::span<const uint8_t> image);

  // Power cycle: RAM and the configuration window lose their contents.
  void clearVolatile();

  // Under the address sanitizer: forgets what frames left poisoned in RAM
  // when a fault abandoned the firmware's stack without unwinding it. The
  // contents stay. Nothing to do in other builds.
  void forgetStackPoison();

 private:
  void map(const MemoryRegion &region);
  void setFlashWritable(bool writable);

  MemoryRegion flash_;
  MemoryRegion pci_express_;
  MemoryRegion temp_ram_;
  MemoryRegion permanent_ram_;
};

}  // namespace board
