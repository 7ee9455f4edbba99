/*
 * Maps the board's flash, PCI configuration window and RAM at their real addresses in the host
 * process, so that firmware can use its pointers unchanged. The constructor maps the regions, and
 * the other methods mostly change page protections: guards, write-protected flash, temporary RAM
 * taken away, a watched page. Those changes are remembered in members, and clearVolatile uses them
 * to undo what a boot left behind before it empties the RAM. A system call that fails ends in an
 * exception through fail.
 */
#include "board/physical_memory.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "board/memory_map.h"

#if defined(PEI_SANITIZE)
#include <sanitizer/asan_interface.h>
#endif

namespace board {

namespace {

std::string hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", value);
  return text;
}

// The reason is taken from errno, so call this straight after the system call that failed.
[[noreturn]] void fail(const MemoryRegion &region, const char *what) {
  throw std::runtime_error("board: cannot " + std::string(what) + " " + region.name + " at 0x" + hex32(region.base) +
                           ": " + std::strerror(errno));
}

#if defined(PEI_SANITIZE)
// AddressSanitizer reserves the range above its low shadow, which covers the
// top of the 4 GiB space. Memory there needs its shadow mapped by hand.
constexpr uintptr_t kShadowOffset = 0x7FFF8000;
constexpr uintptr_t kShadowGapStart = 0x8FFF7000;

struct ShadowRange {
  uintptr_t first;
  uintptr_t size;
};

// One shadow byte describes eight bytes of memory. A region of 0x1000000 bytes at 0xFF000000 has
// its shadow from 0x9FDF8000 to 0x9FFF8000, 0x200000 bytes. The end is computed in uintptr_t
// because a region ending at 4 GiB would wrap to 0 in 32 bits. Both ends are rounded outwards to
// whole pages for mmap and madvise.
ShadowRange shadowOf(const MemoryRegion &region) {
  uintptr_t first = (region.base >> 3) + kShadowOffset;
  uintptr_t last = ((static_cast<uintptr_t>(region.base) + region.size) >> 3) + kShadowOffset;
  first &= ~uintptr_t{0xFFF};
  last = (last + 0xFFF) & ~uintptr_t{0xFFF};
  return {first, last - first};
}

// Runs before the region itself is mapped, so that the shadow exists by the time instrumented code
// touches the region. MAP_FIXED replaces the sanitizer's own reservation there.
void mapShadowFor(const MemoryRegion &region) {
  if (region.base < kShadowGapStart) return;
  ShadowRange shadow = shadowOf(region);
  void *got = mmap(reinterpret_cast<void *>(shadow.first), shadow.size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
  if (got == MAP_FAILED) fail(region, "map the sanitizer shadow of");
}

// Stacks abandoned by a halt leave poisoned shadow behind. The sanitizer
// does not count memory inside its gap as its own, so that shadow, mapped
// here, is dropped directly.
void unpoison(const MemoryRegion &region) {
  if (region.base < kShadowGapStart) {
    ASAN_UNPOISON_MEMORY_REGION(region.data(), region.size);
    return;
  }
  ShadowRange shadow = shadowOf(region);
  // Dropped private anonymous pages read as zero again, and a zero shadow byte means that all
  // eight bytes may be accessed.
  if (madvise(reinterpret_cast<void *>(shadow.first), shadow.size, MADV_DONTNEED) != 0) {
    fail(region, "clear the sanitizer shadow of");
  }
}
#endif

}  // namespace

// The order matters: the stack guard is cut out of temporary RAM once that is mapped, and the
// flash is filled with 0xFF, as if erased, before it becomes read-only.
PhysicalMemory::PhysicalMemory()
    : flash_{"flash", kFlashBase, kFlashSize, true},
      pci_express_{"PCI configuration window", kPciExpressBase, kPciExpressSize, false},
      temp_ram_{"temporary RAM", kTempRamBase, kTempRamSize, false},
      permanent_ram_{"permanent RAM", kPermanentRamBase, kPermanentRamSize, true},
      temp_stack_guard_{"guard below the temporary-RAM stack", kStackGuardBase, kStackGuardSize},
      below_permanent_guard_{"guard below permanent RAM", kBelowPermanentRamGuardBase, kStackGuardSize} {
  map(flash_);
  map(pci_express_);
  map(temp_ram_);
  map(permanent_ram_);
  // Held so that nothing else of the process can be mapped there.
  void *below = reinterpret_cast<void *>(uintptr_t{below_permanent_guard_.base});
  // Mapped without any access and released only by the destructor; unlike the other guards it is
  // not part of a RAM region.
  if (mmap(below, below_permanent_guard_.size, PROT_NONE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0) != below) {
    fail({below_permanent_guard_.name, below_permanent_guard_.base, below_permanent_guard_.size, false}, "map");
  }
  protect(temp_stack_guard_, true);
  std::memset(flash_.data(), 0xFF, flash_.size);
  setFlashWritable(false);
}

// The guards inside temporary and permanent RAM go with their regions; only the one below
// permanent RAM has a mapping of its own.
PhysicalMemory::~PhysicalMemory() {
  for (const MemoryRegion *region : {&flash_, &pci_express_, &temp_ram_, &permanent_ram_}) {
    munmap(region->data(), region->size);
  }
  munmap(reinterpret_cast<void *>(uintptr_t{below_permanent_guard_.base}), below_permanent_guard_.size);
}

// Lifting a guard must restore the protection of the RAM around it. Permanent RAM that came back
// without PROT_EXEC would fault when the firmware runs code from it.
void PhysicalMemory::protect(const GuardRegion &guard, bool guarded) {
  // Guards lie in RAM, which is executable only where permanent.
  int open = PROT_READ | PROT_WRITE | (permanent_ram_.contains(guard.base) ? PROT_EXEC : 0);
  if (mprotect(reinterpret_cast<void *>(uintptr_t{guard.base}), guard.size, guarded ? PROT_NONE : open) != 0) {
    fail({guard.name, guard.base, guard.size, false}, "protect");
  }
}

// Tells which guard an address falls in, or null for none. The watched page is not among them.
const GuardRegion *PhysicalMemory::guardAt(uint64_t address) const {
  for (const GuardRegion *guard : {&temp_stack_guard_, &below_permanent_guard_, &memory_stack_guard_}) {
    if (guard->contains(address)) return guard;
  }
  return nullptr;
}

// Guards the space just below a stack whose lowest address is `bottom`. Only one such guard exists
// at a time, so the previous one is lifted first.
void PhysicalMemory::guardMemoryStack(uint32_t bottom) {
  dropMemoryStackGuard();
  constexpr uint32_t kPage = 0x1000;
  // Rounding down keeps the stack's lowest page usable: for a bottom of 0x20345678 the guard ends
  // at 0x20345000 and, at full size, starts at 0x20335000.
  uint32_t end = bottom & ~(kPage - 1);
  // No guard is set when the stack lies outside permanent RAM or no whole page is left below it.
  // This also keeps the subtraction that follows from wrapping.
  if (end <= permanent_ram_.base || !permanent_ram_.contains(bottom)) return;
  // Near the start of the RAM the guard shrinks to fit: with end 0x3000 above the base it is
  // 0x3000 bytes instead of 0x10000.
  uint32_t base = end - permanent_ram_.base > kStackGuardSize ? end - kStackGuardSize : permanent_ram_.base;
  memory_stack_guard_ = {"guard below the permanent-RAM stack", base, end - base};
  protect(memory_stack_guard_, true);
}

void PhysicalMemory::dropMemoryStackGuard() {
  // Size 0 stands for no guard set.
  if (memory_stack_guard_.size == 0) return;
  protect(memory_stack_guard_, false);
  memory_stack_guard_ = {};
}

void PhysicalMemory::takeAwayTemporaryRam() {
  // Marked first: a caller still on a stack in temporary RAM faults as soon
  // as this returns, and the RAM must still be given back after the run.
  temp_ram_taken_away_ = true;
  if (mprotect(temp_ram_.data(), temp_ram_.size, PROT_NONE) != 0) fail(temp_ram_, "take away");
}

// Opening the whole range also opens the stack's guard inside it, which is therefore protected
// again. The flag is cleared last, so if a step throws, a later call tries again.
void PhysicalMemory::giveBackTemporaryRam() {
  if (!temp_ram_taken_away_) return;
  if (mprotect(temp_ram_.data(), temp_ram_.size, PROT_READ | PROT_WRITE) != 0) fail(temp_ram_, "give back");
  protect(temp_stack_guard_, true);
  temp_ram_taken_away_ = false;
}

// Covers temporary RAM on both sides of its guard, then permanent RAM, as one continuing sequence.
// It writes to all of these pages, so temporary RAM must not be taken away, and no stack guard or
// watched page may be set in permanent RAM. Seed 0 is replaced because xorshift never leaves the
// state 0.
void PhysicalMemory::fillWithGarbage(uint64_t seed) {
  // xorshift64*: cheap, and the same seed gives the same garbage.
  uint64_t state = seed != 0 ? seed : 0x9E3779B97F4A7C15;
  auto fill = [&state](uint8_t *begin, uint8_t *end) {
    // Writes whole 8-byte words only; a shorter remainder at the end keeps its contents.
    for (uint8_t *at = begin; at + sizeof(uint64_t) <= end; at += sizeof(uint64_t)) {
      state ^= state >> 12;
      state ^= state << 25;
      state ^= state >> 27;
      uint64_t value = state * 0x2545F4914F6CDD1D;
      std::memcpy(at, &value, sizeof(value));
    }
  };
  uint8_t *temp = temp_ram_.data();
  fill(temp, reinterpret_cast<uint8_t *>(uintptr_t{temp_stack_guard_.base}));
  fill(temp + (temp_stack_guard_.base + temp_stack_guard_.size - temp_ram_.base), temp + temp_ram_.size);
  fill(permanent_ram_.data(), permanent_ram_.data() + permanent_ram_.size);
}

void PhysicalMemory::map(const MemoryRegion &region) {
  int prot = PROT_READ | PROT_WRITE | (region.executable ? PROT_EXEC : 0);
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
#if defined(PEI_SANITIZE)
  mapShadowFor(region);
  // Inside the sanitizer's reserved gap nothing else can live: replace it.
  flags |= region.base >= kShadowGapStart ? MAP_FIXED : MAP_FIXED_NOREPLACE;
#else
  flags |= MAP_FIXED_NOREPLACE;
#endif
  void *got = mmap(region.data(), region.size, prot, flags, -1, 0);
  // A kernel that does not know MAP_FIXED_NOREPLACE may take the address as a hint and map
  // elsewhere, so the result is compared too.
  if (got == MAP_FAILED || got != region.data()) fail(region, "map");
}

void PhysicalMemory::setFlashWritable(bool writable) {
  int prot = PROT_READ | PROT_EXEC | (writable ? PROT_WRITE : 0);
  if (mprotect(flash_.data(), flash_.size, prot) != 0) fail(flash_, "protect");
}

// Places the image at the end of the part, so that its last byte lies just below 4 GiB, where an
// x86 processor starts after reset. A 4 MiB image in a 16 MiB part starts at offset 12 MiB, with
// 0xFF below it.
void PhysicalMemory::loadFlash(std::span<const uint8_t> image) {
  // Checked before anything changes: a larger image would make the unsigned subtractions below
  // wrap.
  if (image.size() > flash_.size) {
    throw std::invalid_argument("board: flash image of " + std::to_string(image.size()) + " bytes is larger than the " +
                                std::to_string(flash_.size) + "-byte flash part");
  }
  setFlashWritable(true);
  std::memset(flash_.data(), 0xFF, flash_.size - image.size());
  // An empty span may hold a null pointer, which memcpy must not be given; the flash is then left
  // all 0xFF.
  if (!image.empty()) std::memcpy(flash_.data() + flash_.size - image.size(), image.data(), image.size());
  setFlashWritable(false);
}

// Reads and instruction fetches still work, while a write anywhere in the 4 KiB page faults:
// watching 0x20345678 covers 0x20345000 to 0x20345FFF. The watch lasts until clearVolatile.
void PhysicalMemory::watchWrites(uint32_t address) {
  constexpr uint32_t kPage = 4096;
  watched_page_ = {"watched page", address & ~(kPage - 1), kPage};
  if (!permanent_ram_.contains(watched_page_.base, kPage) ||
      mprotect(reinterpret_cast<void *>(uintptr_t{watched_page_.base}), kPage, PROT_READ | PROT_EXEC) != 0) {
    fail({watched_page_.name, watched_page_.base, kPage, false}, "watch");
  }
}

// Flash keeps its contents. The protections are undone first because MADV_DONTNEED discards
// contents but leaves protections alone, and a leftover guard or watch would fault in the next
// boot.
void PhysicalMemory::clearVolatile() {
  dropMemoryStackGuard();
  if (watched_page_.size != 0) {
    protect(watched_page_, false);
    watched_page_ = {};
  }
  giveBackTemporaryRam();
  for (const MemoryRegion *region : {&pci_express_, &temp_ram_, &permanent_ram_}) {
    // Dropping the pages gives zero-filled memory without touching it all.
    if (madvise(region->data(), region->size, MADV_DONTNEED) != 0) fail(*region, "clear");
#if defined(PEI_SANITIZE)
    unpoison(*region);
#endif
  }
}

// Unlike clearVolatile this leaves the contents of the RAM in place; only the sanitizer's marks
// go. Without the sanitizer it does nothing.
void PhysicalMemory::forgetStackPoison() {
#if defined(PEI_SANITIZE)
  for (const MemoryRegion *region : {&temp_ram_, &permanent_ram_}) unpoison(*region);
#endif
}

}  // namespace board
