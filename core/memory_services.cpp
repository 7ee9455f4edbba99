#include "core/memory_services.h"

#include "core/debug_events.h"
#include "core/hob_list.h"
#include "core/status_codes.h"
#include "platform/base_lib.h"
#include "platform/primitives.h"

namespace {

BOOLEAN InRange(UINTN Address, UINTN Start, UINTN End) { return Address >= Start && Address < End; }

// Every address the firmware hands out is 32-bit.
constexpr UINT64 kAddressLimit = 0x100000000ull;

// Half the range, at most 1 MiB, and a multiple of 16 bytes: the stack top
// then keeps the processor's alignment and the HOB list behind it starts
// where a HOB may, whatever the length.
UINT64 StackSizeFor(UINT64 MemoryLength) {
  UINT64 Size = MemoryLength / 2;
  if (Size >= PEI_MAX_STACK_SIZE) Size = PEI_MAX_STACK_SIZE;
  return Size & ~(UINT64)(PEI_STACK_ALIGNMENT - 1);
}

// The range holds the stack, the HOB list as it is now and the stack HOB,
// and lies where 32-bit pointers reach it.
BOOLEAN RangeHoldsTheList(EFI_PHYSICAL_ADDRESS Begin, UINT64 Length, UINT64 Used) {
  if (Begin >= kAddressLimit || Length > kAddressLimit - Begin) return FALSE;
  UINT64 Stack = StackSizeFor(Length);
  return Length - Stack >= Used + sizeof(EFI_HOB_MEMORY_ALLOCATION);
}

// Moves every pointer of the PPI database that points into the old HOB list
// by Delta. Function pointers are never moved: they point into code.
VOID RelocatePpiDatabase(PEI_CORE_PRIVATE *Private, UINTN OldStart, UINTN OldEnd, INTN Delta) {
  for (INT32 Slot = 0; Slot < (INT32)PEI_PPI_DATABASE_SLOTS; Slot++) {
    BOOLEAN IsPpi = Slot < Private->InstalledCount;
    if (!IsPpi && Slot <= Private->NotifyFloor) continue;
    UINTN Descriptor = (UINTN)Private->Entries[Slot].Raw;
    if (!InRange((UINT32)Descriptor, OldStart, OldEnd)) continue;
    Descriptor += Delta;
    Private->Entries[Slot].Raw = (VOID *)Descriptor;
    EFI_PEI_PPI_DESCRIPTOR *Moved = (EFI_PEI_PPI_DESCRIPTOR *)Descriptor;
    if (InRange((UINT32)(UINTN)Moved->Guid, OldStart, OldEnd)) {
      Moved->Guid = (EFI_GUID *)((UINTN)Moved->Guid + Delta);
    }
    if (IsPpi && InRange((UINT32)(UINTN)Moved->Ppi, OldStart, OldEnd)) {
      Moved->Ppi = (VOID *)((UINTN)Moved->Ppi + Delta);
    }
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI PeiInstallPeiMemory(CONST EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS MemoryBegin,
                                                 UINT64 MemoryLength) {
  PEI_CORE_PRIVATE *Private = PeiCorePrivateFromServices(PeiServices);
  EFI_HOB_HANDOFF_INFO_TABLE *OldHob = Private->HobList;
  UINT64 End = MemoryLength > ~MemoryBegin ? ~0ull : MemoryBegin + MemoryLength;
  if (Private->MemoryInstalled) {
    PeiReportCoreError(PeiServices, PEI_ERROR_MINOR, PEI_CORE_EC_MEMORY_INSTALLED_TWICE);
    // Memory the phase already uses holds its HOB list, its stack and the
    // pages it handed out: moving into it again would hand them out anew.
    if (MemoryBegin < Private->MemoryUsedTop && Private->MemoryUsedBottom < End) return EFI_ALREADY_STARTED;
  }
  UINTN OldStart = (UINTN)OldHob;
  UINTN OldEnd = (UINTN)OldHob->EfiFreeMemoryBottom;
  UINTN Used = OldEnd - OldStart;
  if (!RangeHoldsTheList(MemoryBegin, MemoryLength, Used)) return EFI_OUT_OF_RESOURCES;

  PEI_DEBUG_MEMORY_INSTALLED Event = {MemoryBegin, MemoryLength};
  DebugAgentEvent(PEI_DEBUG_EVENT_MEMORY_INSTALLED, &Event, sizeof(Event));
  Private->SwitchPending = TRUE;
  Private->MemoryInstalled = TRUE;
  Private->MemoryBase = MemoryBegin;
  Private->StackSize = StackSizeFor(MemoryLength);
  if (Private->MemoryUsedTop == 0 || MemoryBegin < Private->MemoryUsedBottom) Private->MemoryUsedBottom = MemoryBegin;
  if (End > Private->MemoryUsedTop) Private->MemoryUsedTop = End;

  EFI_HOB_HANDOFF_INFO_TABLE *NewHob = (EFI_HOB_HANDOFF_INFO_TABLE *)(UINTN)(MemoryBegin + Private->StackSize);
  Private->HobList = NewHob;
  // One block copy of exactly the used bytes: PHIT, every HOB and the end HOB.
  CopyMem(NewHob, OldHob, Used);

  NewHob->EfiMemoryBottom = MemoryBegin;
  NewHob->EfiMemoryTop = MemoryBegin + MemoryLength;
  NewHob->EfiFreeMemoryTop = MemoryBegin + MemoryLength;
  NewHob->EfiFreeMemoryBottom = (UINTN)NewHob + Used;
  NewHob->EfiEndOfHobList = OldHob->EfiEndOfHobList - OldStart + (UINTN)NewHob;

  INTN Delta = (INTN)((UINTN)NewHob - OldStart);
  RelocatePpiDatabase(Private, OldStart, OldEnd, Delta);
  // The range was checked to hold it.
  (VOID) PeiBuildStackHob(PeiServices, Private->MemoryBase, Private->StackSize);
  if (Private->LoadedImageDescriptor != nullptr) {
    Private->LoadedImageDescriptor = (EFI_PEI_PPI_DESCRIPTOR *)((UINTN)Private->LoadedImageDescriptor + Delta);
  }
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI PeiAllocatePages(CONST EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType,
                                              UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory) {
  PEI_CORE_PRIVATE *Private = PeiCorePrivateFromServices(PeiServices);
  if (!Private->MemoryInstalled) return EFI_NOT_AVAILABLE_YET;
  EFI_HOB_HANDOFF_INFO_TABLE *Phit = Private->HobList;

  UINT64 Remainder = Phit->EfiFreeMemoryTop % PEI_PAGE_SIZE;
  Phit->EfiFreeMemoryTop -= Remainder;

  // The room check is done in 64 bits on values that cannot wrap: a page
  // count whose size overflows, or that exceeds the free range together with
  // the allocation HOB, is refused.
  UINT64 Size = (UINT64)Pages * PEI_PAGE_SIZE;
  BOOLEAN Overflow = Pages > (UINT64)UINT32_MAX / PEI_PAGE_SIZE;
  UINT64 Free =
      Phit->EfiFreeMemoryTop >= Phit->EfiFreeMemoryBottom ? Phit->EfiFreeMemoryTop - Phit->EfiFreeMemoryBottom : 0;
  if (Overflow || Size + sizeof(EFI_HOB_MEMORY_ALLOCATION) > Free) return EFI_OUT_OF_RESOURCES;

  Phit->EfiFreeMemoryTop -= Size;
  *Memory = Phit->EfiFreeMemoryTop;
  return PeiBuildMemoryAllocationHob(PeiServices, Phit->EfiFreeMemoryTop, Size + Remainder, nullptr, MemoryType);
}

extern "C" EFI_STATUS EFIAPI PeiAllocatePool(CONST EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer) {
  // Larger requests do not fit a HOB's 16-bit length: refuse them rather
  // than hand out a block shorter than asked for.
  // A failed request leaves NULL: the block after a failed CreateHob's
  // answer would lie in the PHIT, where a caller that writes to it without
  // looking at the status would overwrite the HOB list.
  *Buffer = nullptr;
  if (Size > PEI_MAX_POOL_SIZE) return EFI_OUT_OF_RESOURCES;
  VOID *Hob = nullptr;
  EFI_STATUS Status = PeiCreateHob(PeiServices, EFI_HOB_TYPE_MEMORY_POOL, (UINT16)(Size + 8), &Hob);
  if (Status == EFI_SUCCESS) *Buffer = (UINT8 *)Hob + sizeof(EFI_HOB_GENERIC_HEADER);
  return Status;
}
