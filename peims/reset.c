/* The Reset PPI: a full reset through the PCH's reset control register at
   0xCF9, which power-cycles the platform. */
#include "ppi/reset.h"

#include "peim_lib.h"
#include "ppi/cpu_io.h"

#define RESET_CONTROL_PORT 0xCF9u
#define RESET_SYS_RST 0x02u
#define RESET_RST_CPU 0x04u
#define RESET_FULL_RST 0x08u

static CONST EFI_GUID kResetPpiGuid = EFI_PEI_RESET_PPI_GUID;

static EFI_STATUS EFIAPI ResetSystem(CONST EFI_PEI_SERVICES **PeiServices) {
  EFI_PEI_CPU_IO_PPI *CpuIo = (*PeiServices)->CpuIo;
  if (CpuIo == NULL) return EFI_NOT_READY;
  /* The reset starts when RST_CPU goes from 0 to 1. */
  CpuIo->IoWrite8(PeiServices, CpuIo, RESET_CONTROL_PORT, RESET_SYS_RST | RESET_FULL_RST);
  CpuIo->IoWrite8(PeiServices, CpuIo, RESET_CONTROL_PORT, RESET_SYS_RST | RESET_FULL_RST | RESET_RST_CPU);
  return EFI_DEVICE_ERROR; /* the platform did not reset */
}

static CONST EFI_PEI_RESET_PPI kResetPpi = {ResetSystem};

EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  return PeimInstallPoolPpi(PeiServices, &kResetPpiGuid, (VOID *)&kResetPpi);
}
