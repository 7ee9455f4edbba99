/*
 * Gives the modules GUID comparison, PPI installation, a memory HOB builder and the two memory
 * routines a compiler may call by itself. Nothing here keeps state: whatever must outlive a call
 * goes into pool or HOB memory obtained through the caller's PeiServices.
 */
#include "peim_lib.h"

#include "pei_hob.h"

BOOLEAN PeimSameGuid(CONST EFI_GUID *A, CONST EFI_GUID *B) {
  CONST UINT8 *Left = (CONST UINT8 *)A;
  CONST UINT8 *Right = (CONST UINT8 *)B;
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (Left[Index] != Right[Index]) return FALSE;
  }
  return TRUE;
}

/* Only the pointers are stored, so Guid and Interface must stay valid for as long as the PPI is in
   use. */
EFI_STATUS PeimInstallPoolPpi(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid, VOID *Interface) {
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = NULL;
  EFI_STATUS Status = (*PeiServices)->AllocatePool(PeiServices, sizeof(*Descriptor), (VOID **)&Descriptor);
  if (Status != EFI_SUCCESS) return Status;
  Descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Descriptor->Guid = (EFI_GUID *)Guid;
  Descriptor->Ppi = Interface;
  return (*PeiServices)->InstallPpi(PeiServices, Descriptor);
}

/* Returns nothing, so a caller is not told when CreateHob fails and the range stays undescribed. */
VOID PeimBuildSystemMemoryHob(CONST EFI_PEI_SERVICES **PeiServices, UINT64 Start, UINT64 Length) {
  EFI_HOB_RESOURCE_DESCRIPTOR *Hob = NULL;
  if ((*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(*Hob), (VOID **)&Hob) !=
      EFI_SUCCESS) {
    return;
  }
  memset(&Hob->Owner, 0, sizeof(Hob->Owner));
  Hob->ResourceType = EFI_RESOURCE_SYSTEM_MEMORY;
  Hob->ResourceAttribute =
      EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED | EFI_RESOURCE_ATTRIBUTE_TESTED;
  Hob->PhysicalStart = Start;
  Hob->ResourceLength = Length;
}

/* The volatile destination keeps the compiler from turning this loop into a call to memcpy itself.
   It copies upwards only. */
void *memcpy(void *Destination, const void *Source, size_t Length) {
  volatile UINT8 *To = (volatile UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  while (Length-- > 0) *To++ = *From++;
  return Destination;
}

void *memset(void *Buffer, int Value, size_t Length) {
  volatile UINT8 *To = (volatile UINT8 *)Buffer;
  while (Length-- > 0) *To++ = (UINT8)Value;
  return Buffer;
}
