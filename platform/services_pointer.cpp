#include "platform/services_pointer.h"

#include "platform/primitives.h"

CONST EFI_PEI_SERVICES **ReadServicesPointer(VOID) {
  IA32_DESCRIPTOR Idtr;
  ReadIdtr(&Idtr);
  UINT32 Slot;
  __builtin_memcpy(&Slot, (CONST VOID *)(Idtr.Base - sizeof(UINT32)), sizeof(Slot));
  return (CONST EFI_PEI_SERVICES **)(UINTN)Slot;
}

VOID WriteServicesPointer(CONST EFI_PEI_SERVICES **PeiServices) {
  IA32_DESCRIPTOR Idtr;
  ReadIdtr(&Idtr);
  // Every address the firmware hands out lies below 4 GiB.
  UINT32 Slot = (UINT32)(UINTN)PeiServices;
  __builtin_memcpy((VOID *)(Idtr.Base - sizeof(UINT32)), &Slot, sizeof(Slot));
}
