#include "platform/guid_hob.h"

#include "platform/base_lib.h"

namespace {

// HOBs are whole 8-byte units long. A length that cannot be stepped over, or
// that would take the walk off that grid, ends the walk like the end HOB: a
// damaged list can neither loop nor have its garbage read as misplaced
// headers.
BOOLEAN SteppableLength(UINT16 HobLength) {
  return HobLength >= sizeof(EFI_HOB_GENERIC_HEADER) && (HobLength & 7) == 0;
}

// Walks from Hob to the first GUID HOB named Guid.
VOID *ScanForGuidHob(CONST EFI_GUID *Guid, VOID **HobCursor) {
  for (EFI_HOB_GENERIC_HEADER *Hob = (EFI_HOB_GENERIC_HEADER *)*HobCursor;;) {
    *HobCursor = Hob;
    if (Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || !SteppableLength(Hob->HobLength)) return nullptr;
    if (Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION && Hob->HobLength >= sizeof(EFI_HOB_GUID_TYPE) &&
        CompareGuid(&((EFI_HOB_GUID_TYPE *)Hob)->Name, Guid)) {
      return (UINT8 *)Hob + sizeof(EFI_HOB_GUID_TYPE);
    }
    Hob = (EFI_HOB_GENERIC_HEADER *)((UINT8 *)Hob + Hob->HobLength);
  }
}

}  // namespace

VOID *FindFirstGuidHob(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid, VOID **HobCursor) {
  if (EFI_ERROR((*PeiServices)->GetHobList(PeiServices, HobCursor)) || *HobCursor == nullptr) return nullptr;
  return ScanForGuidHob(Guid, HobCursor);
}

VOID *FindNextGuidHob(CONST EFI_PEI_SERVICES **, CONST EFI_GUID *Guid, VOID **HobCursor) {
  EFI_HOB_GENERIC_HEADER *Hob = (EFI_HOB_GENERIC_HEADER *)*HobCursor;
  if (Hob == nullptr) return nullptr;
  if (Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST) {
    if (!SteppableLength(Hob->HobLength)) return nullptr;
    *HobCursor = (UINT8 *)Hob + Hob->HobLength;
  }
  return ScanForGuidHob(Guid, HobCursor);
}

BOOLEAN GuidHobHolds(CONST VOID *HobCursor, UINTN DataSize) {
  return ((CONST EFI_HOB_GENERIC_HEADER *)HobCursor)->HobLength >= sizeof(EFI_HOB_GUID_TYPE) + DataSize;
}

VOID *BuildGuidHob(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid, UINTN DataSize) {
  // The length must fit the 16-bit field; a wrapped length would make a HOB
  // shorter than the data the caller then writes.
  if (DataSize > 0xFFFFu - sizeof(EFI_HOB_GUID_TYPE)) return nullptr;
  VOID *Hob = nullptr;
  if (EFI_ERROR((*PeiServices)
                    ->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION,
                                (UINT16)(DataSize + sizeof(EFI_HOB_GUID_TYPE)), &Hob))) {
    return nullptr;
  }
  CopyMem(&((EFI_HOB_GUID_TYPE *)Hob)->Name, Guid, sizeof(EFI_GUID));
  return (UINT8 *)Hob + sizeof(EFI_HOB_GUID_TYPE);
}
