/* The Stall PPI: waits by reading port 0x80, which takes about a microsecond
   on the ISA-compatible bus and changes nothing. */
#include "ppi/stall.h"

#include "peim_lib.h"
#include "ppi/cpu_io.h"

#define DELAY_PORT 0x80u

static CONST EFI_GUID kStallPpiGuid = EFI_PEI_STALL_PPI_GUID;

static EFI_STATUS EFIAPI Stall(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_STALL_PPI *This,
                               UINTN Microseconds) {
  (VOID) This;
  EFI_PEI_CPU_IO_PPI *CpuIo = (*PeiServices)->CpuIo;
  if (CpuIo == NULL) return EFI_NOT_READY;
  for (UINTN Count = 0; Count < Microseconds; Count++) CpuIo->IoRead8(PeiServices, CpuIo, DELAY_PORT);
  return EFI_SUCCESS;
}

static CONST EFI_PEI_STALL_PPI kStallPpi = {1, Stall};

EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  return PeimInstallPoolPpi(PeiServices, &kStallPpiGuid, (VOID *)&kStallPpi);
}
