/* Memory initialisation for QEMU's q35 machine. QEMU has its RAM working
   from reset and says in CMOS how much lies below 4 GiB and how much above;
   SEC read that before PEI could touch CMOS and hands it over in a PPI. This
   PEIM reports its progress as a memory-init PEIM does, describes all of the
   RAM in resource descriptor HOBs and hands the top 64 MiB below 4 GiB to
   the core as permanent memory, where a 32-bit PEI can reach it. */
#include "peim_lib.h"
#include "qemu/q35_platform.h"

/* Progress codes of the memory subclass: SPD read, then configuring. */
#define MEMORY_PROGRESS_SPD_READ 0x00051000
#define MEMORY_PROGRESS_CONFIGURING 0x00051003
/* Error code of the memory subclass: no usable memory detected. */
#define MEMORY_ERROR_NONE_DETECTED 0x00051009

#define LOW_MEMORY_TOP 0x000A0000 /* conventional memory ends at the VGA window */
#define HIGH_MEMORY_BASE 0x00100000
#define FOUR_GIB 0x100000000ULL

static CONST EFI_GUID kRamSizePpiGuid = Q35_RAM_SIZE_PPI_GUID;

EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  (*PeiServices)->ReportStatusCode(PeiServices, EFI_PROGRESS_CODE, MEMORY_PROGRESS_SPD_READ, 0, NULL, NULL);
  Q35_RAM_SIZE_PPI *RamSize = NULL;
  UINT64 Top = 0;
  UINT64 HighSize = 0;
  if ((*PeiServices)->LocatePpi(PeiServices, &kRamSizePpiGuid, 0, NULL, (VOID **)&RamSize) == EFI_SUCCESS) {
    Top = RamSize->LowMemoryTop;
    HighSize = RamSize->HighMemorySize;
  }
  /* The permanent memory must lie above the temporary RAM and below 4 GiB;
     a low memory top above 4 GiB is no count QEMU gives. */
  if (Top < Q35_TEMP_RAM_BASE + Q35_TEMP_RAM_SIZE + Q35_PEI_MEMORY_SIZE || Top > FOUR_GIB) {
    (*PeiServices)
        ->ReportStatusCode(PeiServices, EFI_ERROR_CODE | EFI_ERROR_MAJOR, MEMORY_ERROR_NONE_DETECTED, 0, NULL, NULL);
    return EFI_OUT_OF_RESOURCES;
  }
  (*PeiServices)->ReportStatusCode(PeiServices, EFI_PROGRESS_CODE, MEMORY_PROGRESS_CONFIGURING, 0, NULL, NULL);
  PeimBuildSystemMemoryHob(PeiServices, 0, LOW_MEMORY_TOP);
  PeimBuildSystemMemoryHob(PeiServices, HIGH_MEMORY_BASE, Top - HIGH_MEMORY_BASE);
  if (HighSize != 0) PeimBuildSystemMemoryHob(PeiServices, FOUR_GIB, HighSize);
  return (*PeiServices)->InstallPeiMemory(PeiServices, Top - Q35_PEI_MEMORY_SIZE, Q35_PEI_MEMORY_SIZE);
}
