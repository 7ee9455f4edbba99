/* Memory initialisation: hands the board's permanent RAM to the core. */
#include "peim_lib.h"

/* The board's permanent RAM: 128 MiB at 0x50000000. */
#define PERMANENT_RAM_BASE 0x50000000ull
#define PERMANENT_RAM_SIZE 0x08000000ull

EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID)FileHandle;
  return (*PeiServices)->InstallPeiMemory(PeiServices, PERMANENT_RAM_BASE, PERMANENT_RAM_SIZE);
}
