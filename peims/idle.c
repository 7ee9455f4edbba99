/* Returns at once and calls no service: what starting it costs is the
   dispatcher's and the loader's own work, for measuring them. */
#include "pei_services.h"

EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  (VOID) PeiServices;
  return EFI_SUCCESS;
}
