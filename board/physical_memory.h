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

// An address range no access may touch: below each stack, so that an
// overflow faults at once. The processor faults on it like unmapped memory.
struct GuardRegion {
  std::string name;
  uint32_t base = 0;
  uint32_t size = 0;
  bool contains(uint64_t address) const { return address >= base && address < static_cast<uint64_t>(base) + size; }
  bool overlaps(uint64_t address, uint64_t length) const {
    return size != 0 && address < static_cast<uint64_t>(base) + size && address + length > base;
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
  // Whether [address, address + length) lies in temporary or permanent RAM
  // and clear of every guard: memory that can be read.
  bool isRam(uint64_t address, uint64_t length = 1) const {
    bool temporary = temp_ram_.contains(address, length);
    if (temporary && temp_ram_taken_away_) return false;
    if (!temporary && !permanent_ram_.contains(address, length)) return false;
    return !temp_stack_guard_.overlaps(address, length) && !memory_stack_guard_.overlaps(address, length);
  }

  // Temporary RAM goes away as a board's cache-as-RAM does once the core
  // runs from memory: any access faults, until it is given back, contents
  // kept, for the board and the tools to read after the boot.
  void takeAwayTemporaryRam();
  void giveBackTemporaryRam();
  bool temporaryRamTakenAway() const { return temp_ram_taken_away_; }
  // The guard that holds the address, or none.
  const GuardRegion *guardAt(uint64_t address) const;

  // A guard below a stack that begins at `bottom` in permanent RAM, until
  // dropMemoryStackGuard. None is needed at the bottom of the RAM, which
  // always has one below it.
  void guardMemoryStack(uint32_t bottom);
  void dropMemoryStackGuard();

  // Makes the page of permanent RAM that holds `address` read-only until
  // the next power cycle, so that the first write to it faults: to catch
  // who writes where nothing gave the firmware the right to.
  void watchWrites(uint32_t address);

  // RAM comes up holding garbage, as a real board's does: pseudo-random
  // bytes from the seed instead of the zeros of clearVolatile.
  void fillWithGarbage(uint64_t seed);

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

  void protect(const GuardRegion &guard, bool guarded);

  MemoryRegion flash_;
  MemoryRegion pci_express_;
  MemoryRegion temp_ram_;
  MemoryRegion permanent_ram_;
  GuardRegion temp_stack_guard_;
  GuardRegion below_permanent_guard_;
  GuardRegion memory_stack_guard_;  // size 0 when none is set
  GuardRegion watched_page_;        // size 0 when none is watched
  bool temp_ram_taken_away_ = false;
};

}  // namespace board
