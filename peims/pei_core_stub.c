/* The image in the flash's PEI_CORE file. At the switch to memory the core
   loads a copy of it and starts it on the new stack with the main routine's
   arguments; it passes them on to the core's main routine, whose address the
   image builder wrote after the marker. */
#include "efi_types.h"
#include "sample_guids.h"

typedef EFI_STATUS(EFIAPI *PEI_CORE_MAIN)(VOID *SecCoreData, VOID *PpiList, VOID *OldCoreData);

/* Written by the image builder, never by code: volatile so the compiler
   keeps the load. */
volatile UINT64 gCoreLink[2] = {SAMPLE_CORE_LINK_MARKER, 0};

EFI_STATUS EFIAPI EntryPoint(VOID *SecCoreData, VOID *PpiList, VOID *OldCoreData) {
  PEI_CORE_MAIN Main = (PEI_CORE_MAIN)(UINTN)gCoreLink[1];
  if (Main == NULL) return EFI_NOT_FOUND;
  return Main(SecCoreData, PpiList, OldCoreData);
}
