// libFuzzer harness: a HOB list grown by a fuzzed sequence of CreateHob,
// GUID HOBs, pool allocations and PPIs installed from the pool, moved into
// permanent memory by InstallPeiMemory at a fuzzed point (and sometimes
// moved again), then walked. The moved list must hold the same HOBs with the
// same contents in the same order, the stack HOB behind them and what was
// made after the move behind that, lie wholly in permanent memory and end
// where its PHIT says; the GUID HOB search must find what a plain walk
// finds; and every PPI installed from the pool must be found at its new
// place with its descriptor's pointers moved.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/hob_list.h"
#include "core/memory_services.h"
#include "core/ppi_database.h"
#include "fuzz/support/fuzz_core.h"
#include "pei_hob.h"
#include "platform/guid_hob.h"

namespace {

constexpr EFI_GUID kGuids[3] = {
    {0xB0B00001, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 1}},
    {0xB0B00002, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 2}},
    {0xB0B00003, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 3}},
};
constexpr EFI_GUID kStackGuid = EFI_HOB_MEMORY_ALLOC_STACK_GUID;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

// One HOB as a plain walk sees it: its header and body bytes.
struct Hob {
  uint16_t type;
  std::vector<uint8_t> bytes;
};

// The HOBs after the PHIT up to the end-of-list HOB, by their lengths, never
// past EfiEndOfHobList.
std::vector<Hob> walk(const EFI_HOB_HANDOFF_INFO_TABLE *phit) {
  std::vector<Hob> hobs;
  const auto *at = reinterpret_cast<const uint8_t *>(phit);
  const auto *end = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(phit->EfiEndOfHobList));
  at += phit->Header.HobLength;
  while (at < end) {
    const auto *header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(at);
    require(header->HobLength >= sizeof(EFI_HOB_GENERIC_HEADER) && header->HobLength % 8 == 0);
    require(at + header->HobLength <= end);
    hobs.push_back({header->HobType, std::vector<uint8_t>(at, at + header->HobLength)});
    at += header->HobLength;
  }
  require(at == end && reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(at)->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST);
  return hobs;
}

const EFI_HOB_HANDOFF_INFO_TABLE *phitOf(const fuzz::FuzzCore &core) {
  void *list = nullptr;
  require(PeiGetHobList(core.services(), &list) == EFI_SUCCESS);
  return static_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(list);
}

// A PPI whose descriptor, GUID and interface live in one pool block.
struct PoolPpi {
  EFI_PEI_PPI_DESCRIPTOR descriptor;
  EFI_GUID guid;
  uint64_t interface;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  fuzz::FuzzCore core(false);
  const EFI_PEI_SERVICES **services = core.services();
  const size_t moves_at = input.ConsumeIntegralInRange<size_t>(0, 40);
  const bool move_twice = input.ConsumeIntegralInRange<int>(0, 7) == 0;
  std::vector<Hob> expected = walk(phitOf(core));  // what the list must hold, in order: the core's own first
  std::vector<uint64_t> ppi_values;
  uint64_t memory_base = fuzz::kMemoryBase;

  for (size_t step = 0; step <= 48 && input.remaining_bytes() > 0; step++) {
    if (step == moves_at || (move_twice && step == moves_at + 8)) {
      // A second move takes the list to the upper half of the memory.
      require(PeiInstallPeiMemory(services, memory_base, fuzz::kMemorySize / 2) == EFI_SUCCESS);
      memory_base += fuzz::kMemorySize / 2;
      std::vector<Hob> moved = walk(phitOf(core));
      require(moved.size() == expected.size() + 1);
      for (size_t i = 0; i < expected.size(); i++) {
        if (expected[i].type == EFI_HOB_TYPE_MEMORY_POOL && expected[i].bytes.size() == 8 + sizeof(PoolPpi)) {
          continue;  // its descriptor's pointers moved; checked through the PPI database below
        }
        require(moved[i].bytes == expected[i].bytes);
      }
      const auto *stack = reinterpret_cast<const EFI_HOB_MEMORY_ALLOCATION *>(moved.back().bytes.data());
      require(moved.back().type == EFI_HOB_TYPE_MEMORY_ALLOCATION &&
              std::memcmp(&stack->AllocDescriptor.Name, &kStackGuid, sizeof(EFI_GUID)) == 0);
      expected = moved;
      continue;
    }
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: {  // a HOB of any type but the list's own
        uint16_t type = input.PickValueInArray<uint16_t>(
            {EFI_HOB_TYPE_MEMORY_ALLOCATION, EFI_HOB_TYPE_GUID_EXTENSION, EFI_HOB_TYPE_MEMORY_POOL, 0x0003, 0x1234});
        uint16_t length = input.ConsumeIntegralInRange<uint16_t>(8, 0x200);
        VOID *hob = nullptr;
        if (PeiCreateHob(services, type, length, &hob) != EFI_SUCCESS) break;
        auto *bytes = static_cast<uint8_t *>(hob);
        const uint16_t stored = static_cast<uint16_t>((length + 7) & ~7);
        for (uint16_t i = sizeof(EFI_HOB_GENERIC_HEADER); i < stored; i++) bytes[i] = input.ConsumeIntegral<uint8_t>();
        expected.push_back({type, std::vector<uint8_t>(bytes, bytes + stored)});
        break;
      }
      case 1: {  // a GUID HOB
        const EFI_GUID &guid = kGuids[input.ConsumeIntegralInRange<size_t>(0, 2)];
        size_t length = input.ConsumeIntegralInRange<size_t>(0, 0x100);
        auto *body = static_cast<uint8_t *>(BuildGuidHob(services, &guid, length));
        if (body == nullptr) break;
        for (size_t i = 0; i < length; i++) body[i] = input.ConsumeIntegral<uint8_t>();
        const auto *header = reinterpret_cast<const uint8_t *>(body) - sizeof(EFI_HOB_GUID_TYPE);
        const uint16_t stored = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(header)->HobLength;
        // The rounding bytes are not the caller's: take them as they lie.
        expected.push_back({EFI_HOB_TYPE_GUID_EXTENSION, std::vector<uint8_t>(header, header + stored)});
        break;
      }
      case 2: {  // a pool block
        size_t length = input.ConsumeIntegralInRange<size_t>(1, 0x180);
        if (length == sizeof(PoolPpi)) length++;  // that size marks the PPIs
        VOID *block = nullptr;
        if (PeiAllocatePool(services, length, &block) != EFI_SUCCESS) break;
        auto *bytes = static_cast<uint8_t *>(block);
        for (size_t i = 0; i < length; i++) bytes[i] = input.ConsumeIntegral<uint8_t>();
        const uint8_t *header = bytes - sizeof(EFI_HOB_GENERIC_HEADER);
        const uint16_t stored = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(header)->HobLength;
        expected.push_back({EFI_HOB_TYPE_MEMORY_POOL, std::vector<uint8_t>(header, header + stored)});
        break;
      }
      case 3: {  // a PPI installed from the pool
        VOID *block = nullptr;
        if (PeiAllocatePool(services, sizeof(PoolPpi), &block) != EFI_SUCCESS) break;
        auto *ppi = static_cast<PoolPpi *>(block);
        ppi->guid = {0xB0B10000u + static_cast<uint32_t>(ppi_values.size()), 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 9}};
        ppi->interface = input.ConsumeIntegral<uint64_t>();
        ppi->descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &ppi->guid,
                           &ppi->interface};
        if (PeiInstallPpi(services, &ppi->descriptor) != EFI_SUCCESS) break;
        ppi_values.push_back(ppi->interface);
        const uint8_t *header = static_cast<uint8_t *>(block) - sizeof(EFI_HOB_GENERIC_HEADER);
        expected.push_back({EFI_HOB_TYPE_MEMORY_POOL, std::vector<uint8_t>(header, header + 8 + sizeof(PoolPpi))});
        break;
      }
    }
  }

  const EFI_HOB_HANDOFF_INFO_TABLE *phit = phitOf(core);
  std::vector<Hob> hobs = walk(phit);
  require(hobs.size() == expected.size());
  for (size_t i = 0; i < hobs.size(); i++) {
    if (expected[i].type == EFI_HOB_TYPE_MEMORY_POOL && expected[i].bytes.size() == 8 + sizeof(PoolPpi)) continue;
    require(hobs[i].bytes == expected[i].bytes);
  }
  require(phit->EfiFreeMemoryBottom == phit->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER));
  require(phit->EfiFreeMemoryBottom <= phit->EfiFreeMemoryTop);
  if (memory_base != fuzz::kMemoryBase) {
    // Moved: the whole list lies in the permanent memory given last.
    const uint64_t base = memory_base - fuzz::kMemorySize / 2;
    require(reinterpret_cast<uintptr_t>(phit) >= base && phit->EfiFreeMemoryBottom <= memory_base);
  }

  // The GUID HOB search finds what the walk finds, in order.
  for (const EFI_GUID &guid : kGuids) {
    VOID *cursor = nullptr;
    const uint8_t *found = static_cast<const uint8_t *>(FindFirstGuidHob(services, &guid, &cursor));
    for (const Hob &hob : hobs) {
      if (hob.type != EFI_HOB_TYPE_GUID_EXTENSION || hob.bytes.size() < sizeof(EFI_HOB_GUID_TYPE) ||
          std::memcmp(hob.bytes.data() + sizeof(EFI_HOB_GENERIC_HEADER), &guid, sizeof(EFI_GUID)) != 0) {
        continue;
      }
      require(found != nullptr);
      require(std::memcmp(found - sizeof(EFI_HOB_GUID_TYPE), hob.bytes.data(), hob.bytes.size()) == 0);
      found = static_cast<const uint8_t *>(FindNextGuidHob(services, &guid, &cursor));
    }
    require(found == nullptr);
  }

  // Every PPI installed from the pool is found where the list now holds it.
  const auto *list_start = reinterpret_cast<const uint8_t *>(phit);
  const auto *list_end = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(phit->EfiEndOfHobList));
  for (size_t i = 0; i < ppi_values.size(); i++) {
    EFI_GUID guid = {0xB0B10000u + static_cast<uint32_t>(i), 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 9}};
    EFI_PEI_PPI_DESCRIPTOR *descriptor = nullptr;
    VOID *interface = nullptr;
    require(PeiLocatePpi(services, &guid, 0, &descriptor, &interface) == EFI_SUCCESS);
    const auto *at = reinterpret_cast<const uint8_t *>(descriptor);
    require(at >= list_start && at < list_end);
    require(static_cast<const uint8_t *>(interface) > list_start && static_cast<const uint8_t *>(interface) < list_end);
    require(*static_cast<const uint64_t *>(interface) == ppi_values[i]);
    require(std::memcmp(descriptor->Guid, &guid, sizeof(guid)) == 0);
  }
  return 0;
}
