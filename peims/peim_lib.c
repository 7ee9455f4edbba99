#include "peim_lib.h"

BOOLEAN PeimSameGuid(CONST EFI_GUID *A, CONST EFI_GUID *B) {
  CONST UINT8 *Left = (CONST UINT8 *)A;
  CONST UINT8 *Right = (CONST UINT8 *)B;
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (Left[Index] != Right[Index]) return FALSE;
  }
  return TRUE;
}

EFI_STATUS PeimInstallPoolPpi(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid, VOID *Interface) {
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = NULL;
  EFI_STATUS Status = (*PeiServices)->AllocatePool(PeiServices, sizeof(*Descriptor), (VOID **)&Descriptor);
  if (Status != EFI_SUCCESS) return Status;
  Descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Descriptor->Guid = (EFI_GUID *)Guid;
  Descriptor->Ppi = Interface;
  return (*PeiServices)->InstallPpi(PeiServices, Descriptor);
}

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
