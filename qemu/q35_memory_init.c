/* Memory initialisation for QEMU's q35 machine. QEMU has its RAM working
   from reset and says in CMOS how much lies below 4 GiB and how much above;
   SEC read that before PEI could touch CMOS and hands it over in a PPI. This
   PEIM reports its progress as a memory-init PEIM does, describes all of the
   RAM in resource descriptor HOBs and hands the top 64 MiB below 4 GiB to
   the core as permanent memory, where a 32-bit PEI can reach it. It also
   puts QEMU's CMOS bytes back where the data store's clearing of an
   untrusted CMOS took them away: QEMU writes them at power-on only, and
   the boot after a reset reads them again. */
#include "peim_lib.h"
#include "ppi/cpu_io.h"
#include "qemu/q35_platform.h"
#include "status_code_values.h"

#define LOW_MEMORY_TOP 0x000A0000 /* conventional memory ends at the VGA window */
#define HIGH_MEMORY_BASE 0x00100000
#define FOUR_GIB 0x100000000ULL

#define CMOS_INDEX_PORT 0x70
#define CMOS_DATA_PORT 0x71
#define CMOS_INDEX_NMI_OFF 0x80 /* as the firmware's own CMOS accesses write the index */

static CONST EFI_GUID kRamSizePpiGuid = Q35_RAM_SIZE_PPI_GUID;

static VOID KeepQemusCmosBytes(CONST EFI_PEI_SERVICES **PeiServices, CONST Q35_RAM_SIZE_PPI *RamSize) {
  static CONST UINT8 Registers[] = Q35_CMOS_RAM_SIZE_REGISTERS;
  EFI_PEI_CPU_IO_PPI *CpuIo = (*PeiServices)->CpuIo;
  for (UINTN Index = 0; Index < Q35_CMOS_RAM_SIZE_REGISTER_COUNT; Index++) {
    CpuIo->IoWrite8(PeiServices, CpuIo, CMOS_INDEX_PORT, (UINT8)(Registers[Index] | CMOS_INDEX_NMI_OFF));
    CpuIo->IoWrite8(PeiServices, CpuIo, CMOS_DATA_PORT, RamSize->CmosRegisters[Index]);
  }
}

EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  (*PeiServices)->ReportStatusCode(PeiServices, EFI_PROGRESS_CODE, MEMORY_PC_SPD_READ, 0, NULL, NULL);
  Q35_RAM_SIZE_PPI *RamSize = NULL;
  UINT64 Top = 0;
  UINT64 HighSize = 0;
  if ((*PeiServices)->LocatePpi(PeiServices, &kRamSizePpiGuid, 0, NULL, (VOID **)&RamSize) == EFI_SUCCESS) {
    Top = RamSize->LowMemoryTop;
    HighSize = RamSize->HighMemorySize;
    KeepQemusCmosBytes(PeiServices, RamSize);
  }
  /* The permanent memory must lie above the temporary RAM and below 4 GiB;
     a low memory top above 4 GiB is no count QEMU gives. */
  if (Top < Q35_TEMP_RAM_BASE + Q35_TEMP_RAM_SIZE + Q35_PEI_MEMORY_SIZE || Top > FOUR_GIB) {
    (*PeiServices)
        ->ReportStatusCode(PeiServices, EFI_ERROR_CODE | EFI_ERROR_MAJOR, MEMORY_EC_NONE_DETECTED, 0, NULL, NULL);
    return EFI_OUT_OF_RESOURCES;
  }
  (*PeiServices)->ReportStatusCode(PeiServices, EFI_PROGRESS_CODE, MEMORY_PC_CONFIGURING, 0, NULL, NULL);
  PeimBuildSystemMemoryHob(PeiServices, 0, LOW_MEMORY_TOP);
  PeimBuildSystemMemoryHob(PeiServices, HIGH_MEMORY_BASE, Top - HIGH_MEMORY_BASE);
  if (HighSize != 0) PeimBuildSystemMemoryHob(PeiServices, FOUR_GIB, HighSize);
  return (*PeiServices)->InstallPeiMemory(PeiServices, Top - Q35_PEI_MEMORY_SIZE, Q35_PEI_MEMORY_SIZE);
}
