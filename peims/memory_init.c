/* Memory initialisation: reports its progress as a memory-init PEIM does,
   describes the board's permanent RAM for DXE and hands it to the core. */
#include "peim_lib.h"
#include "status_code_values.h"

/* The board's permanent RAM: 128 MiB at 0x50000000. */
#define PERMANENT_RAM_BASE 0x50000000ull
#define PERMANENT_RAM_SIZE 0x08000000ull

EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  (*PeiServices)->ReportStatusCode(PeiServices, EFI_PROGRESS_CODE, MEMORY_PC_SPD_READ, 0, 0, 0);
  (*PeiServices)->ReportStatusCode(PeiServices, EFI_PROGRESS_CODE, MEMORY_PC_CONFIGURING, 0, 0, 0);
  PeimBuildSystemMemoryHob(PeiServices, PERMANENT_RAM_BASE, PERMANENT_RAM_SIZE);
  return (*PeiServices)->InstallPeiMemory(PeiServices, PERMANENT_RAM_BASE, PERMANENT_RAM_SIZE);
}
