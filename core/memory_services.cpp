#include "core/memory_services.h"

#include "core/debug_events.h"
#include "core/hob_list.h"
#include "core/status_codes.h"
#include "platform/base_lib.h"
#include "platform/primitives.h"

namespace {

BOOLEAN InRange(UINTN Address, UINTN Start, UINTN End) { return Address >= Start && Address < End; }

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
  if (Private->MemoryInstalled) {
    PeiReportCoreError(PeiServices, PEI_ERROR_MINOR, PEI_STATUS_MEMORY_INSTALLED_TWICE);
  }
  PEI_DEBUG_MEMORY_INSTALLED Event = {MemoryBegin, MemoryLength};
  DebugAgentEvent(PEI_DEBUG_EVENT_MEMORY_INSTALLED, &Event, sizeof(Event));
  Private->SwitchPending = TRUE;
  Private->MemoryInstalled = TRUE;
  Private->MemoryBase = MemoryBegin;
  Private->StackSize = MemoryLength / 2;
  if (Private->StackSize >= PEI_MAX_STACK_SIZE) Private->StackSize = PEI_MAX_STACK_SIZE;

  EFI_HOB_HANDOFF_INFO_TABLE *OldHob = Private->HobList;
  EFI_HOB_HANDOFF_INFO_TABLE *NewHob = (EFI_HOB_HANDOFF_INFO_TABLE *)(UINTN)(MemoryBegin + Private->StackSize);
  UINTN OldStart = (UINTN)OldHob;
  UINTN OldEnd = (UINTN)OldHob->EfiFreeMemoryBottom;
  UINTN Used = OldEnd - OldStart;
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
  // A stack HOB that does not fit is only missing from the list DXE gets.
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
  if (Size > PEI_MAX_POOL_SIZE) {
    *Buffer = (UINT8 *)PeiCorePrivateFromServices(PeiServices)->HobList + sizeof(EFI_HOB_GENERIC_HEADER);
    return EFI_OUT_OF_RESOURCES;
  }
  VOID *Hob = nullptr;
  EFI_STATUS Status = PeiCreateHob(PeiServices, EFI_HOB_TYPE_MEMORY_POOL, (UINT16)(Size + 8), &Hob);
  *Buffer = (UINT8 *)Hob + sizeof(EFI_HOB_GENERIC_HEADER);
  return Status;
}
