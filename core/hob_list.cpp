#include "core/hob_list.h"

#include "platform/base_lib.h"

namespace {

constexpr EFI_GUID kStackHobName = EFI_HOB_MEMORY_ALLOC_STACK_GUID;

VOID WriteEndOfList(EFI_PHYSICAL_ADDRESS Address) {
  EFI_HOB_GENERIC_HEADER *End = (EFI_HOB_GENERIC_HEADER *)(UINTN)Address;
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
  End->Reserved = 0;
}

}  // namespace

VOID PeiCreateHandoffHob(EFI_HOB_HANDOFF_INFO_TABLE *Phit, UINTN Size) {
  UINT64 Base = (UINTN)Phit;
  Phit->Header.HobType = EFI_HOB_TYPE_HANDOFF;
  Phit->Header.HobLength = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  Phit->Header.Reserved = 0;
  Phit->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Phit->BootMode = BOOT_WITH_FULL_CONFIGURATION;
  Phit->EfiMemoryTop = Base + Size;
  Phit->EfiMemoryBottom = Base;
  Phit->EfiFreeMemoryTop = Base + Size;
  // The end marker counts as used space. With Base and Size both 0x1000 and a PHIT of 0x38 bytes,
  // the marker sits at 0x1038 and free memory runs from 0x1040 to 0x2000.
  Phit->EfiEndOfHobList = Base + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  Phit->EfiFreeMemoryBottom = Phit->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  WriteEndOfList(Phit->EfiEndOfHobList);
}

extern "C" EFI_STATUS EFIAPI PeiGetHobList(CONST EFI_PEI_SERVICES **PeiServices, VOID **HobList) {
  *HobList = PeiCorePrivateFromServices(PeiServices)->HobList;
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI PeiCreateHob(CONST EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length,
                                          VOID **Hob) {
  EFI_HOB_HANDOFF_INFO_TABLE *Phit = PeiCorePrivateFromServices(PeiServices)->HobList;
  *Hob = Phit;
  // Longer requests would round to 0 in 16 bits, leaving the caller with a
  // HOB it believes is large and that is not there at all.
  if (Length > PEI_MAX_HOB_LENGTH) return EFI_INVALID_PARAMETER;
  UINT16 AlignedLength = (UINT16)((Length + 7) & 0xFFF8);
  // A bottom past the top (a list copied into too small a range) has no
  // room, rather than a difference that wraps into a huge one.
  if (Phit->EfiFreeMemoryTop < Phit->EfiFreeMemoryBottom ||
      Phit->EfiFreeMemoryTop - Phit->EfiFreeMemoryBottom < AlignedLength) {
    return EFI_OUT_OF_RESOURCES;
  }

  EFI_HOB_GENERIC_HEADER *NewHob = (EFI_HOB_GENERIC_HEADER *)(UINTN)Phit->EfiEndOfHobList;
  NewHob->HobType = Type;
  NewHob->HobLength = AlignedLength;
  NewHob->Reserved = 0;
  *Hob = NewHob;

  Phit->EfiEndOfHobList = (UINT32)((UINTN)NewHob + AlignedLength);
  WriteEndOfList(Phit->EfiEndOfHobList);
  Phit->EfiFreeMemoryBottom = Phit->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI PeiGetBootMode(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE *BootMode) {
  if (BootMode == nullptr) return EFI_INVALID_PARAMETER;
  *BootMode = PeiCorePrivateFromServices(PeiServices)->HobList->BootMode;
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI PeiSetBootMode(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode) {
  PeiCorePrivateFromServices(PeiServices)->HobList->BootMode = BootMode;
  return EFI_SUCCESS;
}

EFI_STATUS PeiBuildMemoryAllocationHob(CONST EFI_PEI_SERVICES **PeiServices, UINT64 Base, UINT64 Length,
                                       CONST EFI_GUID *Name, EFI_MEMORY_TYPE MemoryType) {
  VOID *Raw = nullptr;
  EFI_STATUS Status =
      PeiCreateHob(PeiServices, EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof(EFI_HOB_MEMORY_ALLOCATION), &Raw);
  if (EFI_ERROR(Status)) return Status;
  // PeiCreateHob fills in only the generic header, so every field after it, Reserved included, has
  // to be set here or would keep stale memory.
  EFI_HOB_MEMORY_ALLOCATION *Hob = (EFI_HOB_MEMORY_ALLOCATION *)Raw;
  if (Name != nullptr) {
    CopyMem(&Hob->AllocDescriptor.Name, Name, sizeof(EFI_GUID));
  } else {
    SetMem(&Hob->AllocDescriptor.Name, sizeof(EFI_GUID), 0);
  }
  Hob->AllocDescriptor.MemoryBaseAddress = Base;
  Hob->AllocDescriptor.MemoryLength = Length;
  Hob->AllocDescriptor.MemoryType = MemoryType;
  SetMem(Hob->AllocDescriptor.Reserved, sizeof(Hob->AllocDescriptor.Reserved), 0);
  return Status;
}

EFI_STATUS PeiBuildStackHob(CONST EFI_PEI_SERVICES **PeiServices, UINT64 Base, UINT64 Length) {
  return PeiBuildMemoryAllocationHob(PeiServices, Base, Length, &kStackHobName, EfiBootServicesData);
}
