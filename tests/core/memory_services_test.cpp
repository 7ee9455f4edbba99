/*
 * Tests the PEI core's memory services: installing permanent memory, allocating pages and pools,
 * and creating HOBs. Each test builds a CoreHarness, calls a service with harness.services(), then
 * reads the outcome from the PHIT, the core's fields or the HOB just appended. The PHIT is the
 * shared state: HOBs and pools grow the list upward from EfiFreeMemoryBottom, while pages are
 * taken downward from EfiFreeMemoryTop. Pages are refused until PeiInstallPeiMemory has run, and
 * that call moves the list, so a PHIT pointer taken before it refers to the old copy.
 */
#include "core/memory_services.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/hob_list.h"
#include "core/ppi_database.h"
#include "tests/support/core_harness.h"
#include "tests/support/status_code_recorder.h"

namespace {

using test::addressOf;
using test::CoreHarness;

constexpr uint64_t kMemoryBase = board::kPermanentRamBase;

// EfiEndOfHobList addresses the end HOB itself, so the newest HOB is the one that finishes right
// below it. The cast is valid only if that HOB is a memory allocation HOB: call this directly
// after the service that appends one, before anything else joins the list.
EFI_HOB_MEMORY_ALLOCATION *lastAllocationHob(const EFI_HOB_HANDOFF_INFO_TABLE *phit) {
  return reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION *>(
      static_cast<uintptr_t>(phit->EfiEndOfHobList - sizeof(EFI_HOB_MEMORY_ALLOCATION)));
}

struct StackSizeCase {
  uint64_t length;
  uint64_t stack_size;
};

class InstallPeiMemoryStack : public testing::TestWithParam<StackSizeCase> {};

TEST_P(InstallPeiMemoryStack, StackIsHalfTheMemoryCappedAtOneMiB) {
  CoreHarness harness;
  ASSERT_EQ(PeiInstallPeiMemory(harness.services(), kMemoryBase, GetParam().length), EFI_SUCCESS);
  EXPECT_EQ(harness.core()->StackSize, GetParam().stack_size);
  // The list starts where the stack ends, so the stack size is also the offset of the new PHIT.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(harness.core()->HobList), kMemoryBase + GetParam().stack_size);
  const EFI_HOB_MEMORY_ALLOCATION *stack = lastAllocationHob(harness.phit());
  const EFI_GUID stack_name = EFI_HOB_MEMORY_ALLOC_STACK_GUID;
  EXPECT_EQ(std::memcmp(&stack->AllocDescriptor.Name, &stack_name, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(stack->AllocDescriptor.MemoryBaseAddress, kMemoryBase);
  EXPECT_EQ(stack->AllocDescriptor.MemoryLength, GetParam().stack_size);
  EXPECT_EQ(stack->AllocDescriptor.MemoryType, EfiBootServicesData);
}

// 0x300000 has the half 0x180000, which is capped at 0x100000, and 0x200000 meets the cap exactly.
// 0x100038 has the half 0x8001C, which is rounded down to a multiple of 16 and gives 0x80010.
INSTANTIATE_TEST_SUITE_P(Lengths, InstallPeiMemoryStack,
                         testing::Values(StackSizeCase{0x300000, 0x100000}, StackSizeCase{0x200000, 0x100000},
                                         StackSizeCase{0x100038, 0x80010}, StackSizeCase{0x100000, 0x80000},
                                         StackSizeCase{0x4000000, 0x100000}));

TEST(InstallPeiMemory, CopiesTheListOnceAndRebounds) {
  CoreHarness harness;
  void *pool = nullptr;
  ASSERT_EQ(PeiAllocatePool(harness.services(), 40, &pool), EFI_SUCCESS);
  // A recognisable fill makes the pool's contents count in the comparison below, where untouched
  // memory might be equal by chance.
  std::memset(pool, 0x3C, 40);
  // Taken before the move. The old list stays readable in temporary RAM and serves as the
  // reference for the copy.
  EFI_HOB_HANDOFF_INFO_TABLE *old_phit = harness.phit();
  // Free memory begins after the 8-byte end HOB, so old_used is old_end_offset plus 8.
  uint64_t old_used = old_phit->EfiFreeMemoryBottom - reinterpret_cast<uintptr_t>(old_phit);
  uint64_t old_end_offset = old_phit->EfiEndOfHobList - reinterpret_cast<uintptr_t>(old_phit);

  ASSERT_EQ(PeiInstallPeiMemory(harness.services(), kMemoryBase, 0x1000000), EFI_SUCCESS);
  EFI_HOB_HANDOFF_INFO_TABLE *phit = harness.phit();
  // Half of 0x1000000 is 0x800000, far over the cap, so the stack takes 0x100000 and the list
  // follows it.
  uint64_t new_base = kMemoryBase + 0x100000;
  ASSERT_EQ(reinterpret_cast<uintptr_t>(phit), new_base);
  EXPECT_TRUE(harness.core()->SwitchPending);
  EXPECT_TRUE(harness.core()->MemoryInstalled);
  // The bottom is the start of the whole range, stack included, although the PHIT itself sits
  // above the stack.
  EXPECT_EQ(phit->EfiMemoryBottom, kMemoryBase);
  EXPECT_EQ(phit->EfiMemoryTop, kMemoryBase + 0x1000000);
  EXPECT_EQ(phit->EfiFreeMemoryTop, kMemoryBase + 0x1000000);
  // The copy ends with the old end HOB; the stack HOB is appended after it.
  EXPECT_EQ(phit->EfiEndOfHobList, new_base + old_end_offset + sizeof(EFI_HOB_MEMORY_ALLOCATION));
  EXPECT_EQ(phit->EfiFreeMemoryBottom, phit->EfiEndOfHobList + 8);
  // The first 56 bytes are the PHIT, whose memory bounds are rewritten for the new range. The
  // comparison therefore starts behind it and stops before the old end HOB, whose place the stack
  // HOB takes in the copy.
  EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t *>(phit) + 56, reinterpret_cast<uint8_t *>(old_phit) + 56,
                        old_end_offset - 56),
            0)
      << "every HOB after the PHIT is copied unchanged";
  EXPECT_LE(old_used, phit->EfiFreeMemoryBottom - new_base);
}

TEST(InstallPeiMemory, PoolDescriptorsAndInterfacesMoveWithTheList) {
  CoreHarness harness;
  const EFI_PEI_SERVICES **services = harness.services();
  // A PPI whose descriptor, GUID and interface all live in the pool, and a
  // notification descriptor in the pool whose function pointer must stay.
  EFI_PEI_PPI_DESCRIPTOR *descriptor = nullptr;
  EFI_GUID *guid = nullptr;
  uint32_t *interface = nullptr;
  EFI_PEI_NOTIFY_DESCRIPTOR *notify = nullptr;
  ASSERT_EQ(PeiAllocatePool(services, sizeof(*descriptor), reinterpret_cast<void **>(&descriptor)), EFI_SUCCESS);
  ASSERT_EQ(PeiAllocatePool(services, sizeof(*guid), reinterpret_cast<void **>(&guid)), EFI_SUCCESS);
  ASSERT_EQ(PeiAllocatePool(services, sizeof(*interface), reinterpret_cast<void **>(&interface)), EFI_SUCCESS);
  ASSERT_EQ(PeiAllocatePool(services, sizeof(*notify), reinterpret_cast<void **>(&notify)), EFI_SUCCESS);
  *guid = EFI_GUID{0xABCD, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  *interface = 0xFEEDFACE;
  *descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, guid, interface};
  // A lambda without captures converts to a plain function pointer, and EFIAPI gives it the
  // calling convention the descriptor's field expects.
  auto function = [](EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *)
                      EFIAPI -> EFI_STATUS { return EFI_SUCCESS; };
  *notify = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, guid, function};
  ASSERT_EQ(PeiInstallPpi(services, descriptor), EFI_SUCCESS);
  ASSERT_EQ(PeiNotifyPpi(services, notify), EFI_SUCCESS);
  // A descriptor outside the list stays where it is.
  static EFI_GUID outside_guid{0x1234, 1, 2, {3}};
  static EFI_PEI_PPI_DESCRIPTOR *outside = nullptr;
  // 0x7000000 lies beyond the 0x400000 bytes installed below, so neither the new stack nor the
  // copied list can overwrite this descriptor.
  outside = reinterpret_cast<EFI_PEI_PPI_DESCRIPTOR *>(uintptr_t{board::kPermanentRamBase + 0x7000000});
  *outside = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &outside_guid, nullptr};
  ASSERT_EQ(PeiInstallPpi(services, outside), EFI_SUCCESS);

  uintptr_t old_base = reinterpret_cast<uintptr_t>(harness.phit());
  ASSERT_EQ(PeiInstallPeiMemory(services, kMemoryBase, 0x400000), EFI_SUCCESS);
  // Addresses inside the old list all move by this one distance. It is signed, but adding it to a
  // uintptr_t works modulo the word size, so the direction of the move does not matter.
  intptr_t delta = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(harness.phit()) - old_base);

  // Read through the old pointer, whose memory still holds the original. The lookup below can
  // match this local copy only by value, since no descriptor points to it.
  EFI_GUID name = *guid;
  EFI_PEI_PPI_DESCRIPTOR *found = nullptr;
  void *found_interface = nullptr;
  ASSERT_EQ(PeiLocatePpi(services, &name, 0, &found, &found_interface), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(found), reinterpret_cast<uintptr_t>(descriptor) + delta);
  // Moving the descriptor alone is not enough: the pointers inside it must move too, or they would
  // still lead into temporary RAM.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(found->Guid), reinterpret_cast<uintptr_t>(guid) + delta);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(found_interface), reinterpret_cast<uintptr_t>(interface) + delta);
  EXPECT_EQ(*static_cast<uint32_t *>(found_interface), 0xFEEDFACE);

  // PPIs fill Entries from index 0 upward and notifications from the last slot, 127, downward. The
  // first notification is therefore here, and the second PPI is at index 1.
  EFI_PEI_NOTIFY_DESCRIPTOR *moved_notify = harness.core()->Entries[127].Notify;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(moved_notify), reinterpret_cast<uintptr_t>(notify) + delta);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(moved_notify->Guid), reinterpret_cast<uintptr_t>(guid) + delta);
  EXPECT_EQ(moved_notify->Notify, notify->Notify) << "function pointers are never moved";
  EXPECT_EQ(harness.core()->Entries[1].Ppi, outside);
}

// A second call moves the list again into memory elsewhere, but refuses
// memory the phase already uses: its list, stack and pages would be handed
// out anew.
TEST(InstallPeiMemory, SecondCallIsReportedAndMovesTheListAgainOnlyOutsideTheMemoryInUse) {
  CoreHarness harness;
  test::StatusCodeRecorder recorder;
  ASSERT_EQ(PeiInstallPpi(harness.services(), recorder.descriptor()), EFI_SUCCESS);
  ASSERT_EQ(PeiInstallPeiMemory(harness.services(), kMemoryBase, 0x400000), EFI_SUCCESS);
  EXPECT_TRUE(recorder.codes().empty());
  // Half of 0x100000 is 0x80000, below the cap. Finding that stack size afterwards shows that the
  // second range was measured afresh, since the first one gave 0x100000.
  ASSERT_EQ(PeiInstallPeiMemory(harness.services(), kMemoryBase + 0x1000000, 0x100000), EFI_SUCCESS);
  const test::ReportedCode twice = {0x40000002, 0x030F8003};
  EXPECT_EQ(recorder.codes(), (std::vector<test::ReportedCode>{twice}));
  EXPECT_EQ(harness.core()->StackSize, 0x80000u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(harness.phit()), kMemoryBase + 0x1000000 + 0x80000);

  // The successful calls left this set. Clearing it by hand makes it visible if a refused call
  // sets it again.
  harness.core()->SwitchPending = FALSE;
  // The second range, its last byte, the first range, and what lies between.
  for (uint64_t begin : {kMemoryBase + 0x1000000, kMemoryBase + 0x10FFFFF, kMemoryBase, kMemoryBase + 0x800000}) {
    // The first range ends at offset 0x400000 and the second begins at 0x1000000, yet a start at
    // 0x800000, in the gap between them, is refused as well.
    EXPECT_EQ(PeiInstallPeiMemory(harness.services(), begin, 0x100000), EFI_ALREADY_STARTED) << begin;
  }
  // One report comes from the successful second call and four from the refusals, so reporting does
  // not depend on the result.
  EXPECT_EQ(recorder.codes().size(), 5u) << "each call is reported";
  EXPECT_FALSE(harness.core()->SwitchPending);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(harness.phit()), kMemoryBase + 0x1000000 + 0x80000);
}

TEST(AllocatePages, FailsBeforeMemoryWithoutMakingAHob) {
  CoreHarness harness;
  // Kept to show that the refusal leaves the list as it was.
  uint64_t end = harness.phit()->EfiEndOfHobList;
  EFI_PHYSICAL_ADDRESS memory = 0;
  EXPECT_EQ(PeiAllocatePages(harness.services(), EfiBootServicesData, 1, &memory), EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ(harness.phit()->EfiEndOfHobList, end);
}

struct PagesCase {
  uint32_t top_misalignment;  // bytes above a 4 KiB boundary
  UINTN pages;
  // The page count times 4096, plus the misalignment. The slack above the boundary cannot be
  // handed out as a page, so the HOB has to account for it.
  uint64_t expected_hob_length;
};

class AllocatePagesAlignment : public testing::TestWithParam<PagesCase> {};

TEST_P(AllocatePagesAlignment, AlignsTheTopAndCoversTheSlackInTheHob) {
  CoreHarness harness;
  ASSERT_EQ(PeiInstallPeiMemory(harness.services(), kMemoryBase, 0x400000 + GetParam().top_misalignment), EFI_SUCCESS);
  // The installed range ends top_misalignment bytes above a page boundary, so subtracting them
  // gives the address the service must align down to.
  uint64_t boundary = harness.phit()->EfiFreeMemoryTop - GetParam().top_misalignment;
  EFI_PHYSICAL_ADDRESS memory = 0;
  ASSERT_EQ(PeiAllocatePages(harness.services(), EfiBootServicesCode, GetParam().pages, &memory), EFI_SUCCESS);
  EXPECT_EQ(memory, boundary - GetParam().pages * 4096);
  // The returned address becomes the new free top, so the next request continues directly below
  // it.
  EXPECT_EQ(harness.phit()->EfiFreeMemoryTop, memory);
  const EFI_HOB_MEMORY_ALLOCATION *hob = lastAllocationHob(harness.phit());
  EXPECT_EQ(hob->AllocDescriptor.MemoryBaseAddress, memory);
  EXPECT_EQ(hob->AllocDescriptor.MemoryLength, GetParam().expected_hob_length);
  EXPECT_EQ(hob->AllocDescriptor.MemoryType, EfiBootServicesCode);
}

// With the top 0x34 above the boundary, one page starts 0x1000 below the boundary and its HOB
// covers 0x1034 bytes. Zero pages is a valid request: it hands out nothing, yet lowers the top by
// 0x100 and records those bytes in a HOB.
INSTANTIATE_TEST_SUITE_P(Cases, AllocatePagesAlignment,
                         testing::Values(PagesCase{0x34, 1, 4096 + 0x34}, PagesCase{0, 3, 3 * 4096},
                                         PagesCase{0x100, 0, 0x100}));

TEST(AllocatePages, RequestsLargerThanTheFreeRangeFail) {
  CoreHarness harness;
  ASSERT_EQ(PeiInstallPeiMemory(harness.services(), kMemoryBase, 0x400000), EFI_SUCCESS);
  // The top is already page-aligned here, so the failing requests do not shift it and this figure
  // still holds for the last request.
  uint64_t free_bytes = harness.phit()->EfiFreeMemoryTop - harness.phit()->EfiFreeMemoryBottom;
  uint64_t end = harness.phit()->EfiEndOfHobList;
  EFI_PHYSICAL_ADDRESS memory = 0;
  // One page too many, a count whose size wraps in 32 bits, and one that
  // wraps in 64 bits: none may succeed.
  for (UINTN pages : {static_cast<UINTN>(free_bytes / 4096 + 1), static_cast<UINTN>(0x100001),
                      static_cast<UINTN>(0x10000000000001ull), ~static_cast<UINTN>(0)}) {
    // Multiplied by 4096, 0x100001 becomes 0x1000 in 32 bits, and 0x10000000000001 becomes 0x1000
    // in 64 bits. A check made on the wrapped size would take either for a single page.
    EXPECT_EQ(PeiAllocatePages(harness.services(), EfiBootServicesData, pages, &memory), EFI_OUT_OF_RESOURCES) << pages;
  }
  EXPECT_EQ(harness.phit()->EfiEndOfHobList, end);
  // What fits exactly (with room for the HOB) still succeeds.
  UINTN fitting = static_cast<UINTN>((free_bytes - 48) / 4096);
  EXPECT_EQ(PeiAllocatePages(harness.services(), EfiBootServicesData, fitting, &memory), EFI_SUCCESS);
}

TEST(AllocatePool, BlocksFollowTheirHeaderAndOversizedRequestsAreRefused) {
  CoreHarness harness;
  uint64_t end = harness.phit()->EfiEndOfHobList;
  void *buffer = nullptr;
  ASSERT_EQ(PeiAllocatePool(harness.services(), 5, &buffer), EFI_SUCCESS);
  // The new HOB takes the place of the old end HOB, so the former end address is now the pool
  // HOB's header.
  auto *hob = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(static_cast<uintptr_t>(end));
  EXPECT_EQ(buffer, hob + 1);
  EXPECT_EQ(hob->HobType, EFI_HOB_TYPE_MEMORY_POOL);
  // 5 bytes plus the 8-byte header make 13, rounded up to 16 so that the next HOB stays 8-byte
  // aligned.
  EXPECT_EQ(hob->HobLength, 16);

  uint64_t before = harness.phit()->EfiEndOfHobList;
  EXPECT_EQ(PeiAllocatePool(harness.services(), PEI_MAX_POOL_SIZE, &buffer), EFI_SUCCESS);
  // HobLength is 16 bits wide and 0xFFF8 is the largest multiple of 8 it can hold. The next one,
  // 0x10000, would wrap to 0.
  EXPECT_EQ(harness.phit()->EfiEndOfHobList, before + 0xFFF8);
  before = harness.phit()->EfiEndOfHobList;
  // The buffer still holds the address from the previous call, so the null seen afterwards must
  // have been written by the failing one.
  EXPECT_EQ(PeiAllocatePool(harness.services(), PEI_MAX_POOL_SIZE + 1, &buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(harness.phit()->EfiEndOfHobList, before);
  EXPECT_EQ(buffer, nullptr) << "a failed request leaves no pointer into the HOB list";
}

TEST(AllocatePool, ARequestThatDoesNotFitLeavesNull) {
  // The region of 0x100 bytes already holds the PHIT and the end HOB, so another 0x100 bytes plus
  // a header cannot fit.
  CoreHarness harness(board::kPeiTempRamBase, 0x100);
  // Starts as a non-null pointer so that the null below proves a write.
  void *buffer = harness.phit();
  EXPECT_EQ(PeiAllocatePool(harness.services(), 0x100, &buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(buffer, nullptr);
}

// A page request aligns the free top down even when it fails, which can
// leave it below the free bottom: then no HOB fits, rather than one placed
// past the top.
TEST(CreateHob, AFreeTopBelowTheBottomLeavesNoRoom) {
  CoreHarness harness;
  ASSERT_EQ(PeiInstallPeiMemory(harness.services(), kMemoryBase, 0x400000), EFI_SUCCESS);
  EFI_HOB_HANDOFF_INFO_TABLE *phit = harness.phit();
  // Rounds the free bottom up to a page boundary. The top is then set 0x10 above it and the bottom
  // 0x8 above it, so aligning the top down puts it 8 bytes under the bottom.
  uint64_t page = (phit->EfiFreeMemoryBottom + 0xFFF) & ~uint64_t{0xFFF};
  phit->EfiFreeMemoryTop = page + 0x10;
  phit->EfiFreeMemoryBottom = page + 0x8;
  EFI_PHYSICAL_ADDRESS memory = 0;
  EXPECT_EQ(PeiAllocatePages(harness.services(), EfiBootServicesData, 1, &memory), EFI_OUT_OF_RESOURCES);
  ASSERT_LT(phit->EfiFreeMemoryTop, phit->EfiFreeMemoryBottom);
  uint64_t end = phit->EfiEndOfHobList;
  void *hob = nullptr;
  // As an unsigned difference, top minus bottom is now -8, which wraps to a huge number and would
  // look like ample room.
  EXPECT_EQ(PeiCreateHob(harness.services(), EFI_HOB_TYPE_GUID_EXTENSION, 8, &hob), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(phit->EfiEndOfHobList, end);
}

}  // namespace
