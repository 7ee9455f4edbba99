/*
 * Both functions ask the CPU for the current interrupt table base and access the word below it, so
 * the slot follows whichever table is loaded.
 */
#include "platform/services_pointer.h"

#include "platform/base_lib.h"
#include "platform/primitives.h"

CONST EFI_PEI_SERVICES **ReadServicesPointer(VOID) {
  IA32_DESCRIPTOR Idtr;
  ReadIdtr(&Idtr);
  UINT32 Slot = ReadUnaligned<UINT32>((CONST VOID *)(Idtr.Base - sizeof(UINT32)));
  // Zero-extends the 32-bit slot to pointer width.
  return (CONST EFI_PEI_SERVICES **)(UINTN)Slot;
}

VOID WriteServicesPointer(CONST EFI_PEI_SERVICES **PeiServices) {
  IA32_DESCRIPTOR Idtr;
  ReadIdtr(&Idtr);
  // Every address the firmware hands out lies below 4 GiB.
  WriteUnaligned<UINT32>((VOID *)(Idtr.Base - sizeof(UINT32)), (UINT32)(UINTN)PeiServices);
}
