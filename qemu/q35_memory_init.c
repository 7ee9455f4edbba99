/* Memory initialisation for QEMU's q35 machine. QEMU has its RAM working
   from reset and says in CMOS how much lies between 16 MiB and 4 GiB; this
   PEIM reports its progress as a memory-init PEIM does, describes the RAM
   below 4 GiB in resource descriptor HOBs and hands the top 64 MiB of it to
   the core as permanent memory. */
#include "peim_lib.h"
#include "ppi/cpu_io.h"
#include "qemu/q35_platform.h"

#define CMOS_INDEX_PORT 0x70
#define CMOS_DATA_PORT 0x71

/* Progress codes of the memory subclass: SPD read, then configuring. */
#define MEMORY_PROGRESS_SPD_READ 0x00051000
#define MEMORY_PROGRESS_CONFIGURING 0x00051003
/* Error code of the memory subclass: no usable memory detected. */
#define MEMORY_ERROR_NONE_DETECTED 0x00051009

#define LOW_MEMORY_TOP 0x000A0000 /* conventional memory ends at the VGA window */
#define HIGH_MEMORY_BASE 0x00100000
#define CMOS_RAM_BASE 0x01000000 /* what the CMOS count is added to */
#define CMOS_RAM_UNIT 0x00010000

static UINT8 ReadCmos(CONST EFI_PEI_SERVICES **PeiServices, UINT8 Index) {
  EFI_PEI_CPU_IO_PPI *CpuIo = (*PeiServices)->CpuIo;
  CpuIo->IoWrite8(PeiServices, CpuIo, CMOS_INDEX_PORT, Index);
  return CpuIo->IoRead8(PeiServices, CpuIo, CMOS_DATA_PORT);
}

EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  (*PeiServices)->ReportStatusCode(PeiServices, EFI_PROGRESS_CODE, MEMORY_PROGRESS_SPD_READ, 0, NULL, NULL);
  if ((*PeiServices)->CpuIo == NULL) return EFI_NOT_AVAILABLE_YET;
  UINT32 Units = ReadCmos(PeiServices, Q35_CMOS_RAM_ABOVE_16MB_LOW) |
                 ((UINT32)ReadCmos(PeiServices, Q35_CMOS_RAM_ABOVE_16MB_HIGH) << 8);
  UINT64 Top = CMOS_RAM_BASE + (UINT64)Units * CMOS_RAM_UNIT;
  /* The permanent memory must lie above the temporary RAM and below the top. */
  if (Top < CMOS_RAM_BASE + Q35_PEI_MEMORY_SIZE) {
    (*PeiServices)
        ->ReportStatusCode(PeiServices, EFI_ERROR_CODE | EFI_ERROR_MAJOR, MEMORY_ERROR_NONE_DETECTED, 0, NULL, NULL);
    return EFI_OUT_OF_RESOURCES;
  }
  (*PeiServices)->ReportStatusCode(PeiServices, EFI_PROGRESS_CODE, MEMORY_PROGRESS_CONFIGURING, 0, NULL, NULL);
  PeimBuildSystemMemoryHob(PeiServices, 0, LOW_MEMORY_TOP);
  PeimBuildSystemMemoryHob(PeiServices, HIGH_MEMORY_BASE, Top - HIGH_MEMORY_BASE);
  return (*PeiServices)->InstallPeiMemory(PeiServices, Top - Q35_PEI_MEMORY_SIZE, Q35_PEI_MEMORY_SIZE);
}
