/* Chooses the boot mode: the boot mode asked for in CMOS (the PC's shutdown
   status byte), consumed so that it acts for one boot. A recovery boot also
   gets its signal PPI, which recovery PEIMs depend on. */
#include "peim_lib.h"
#include "ppi/boot_in_recovery_mode.h"
#include "ppi/cpu_io.h"
#include "sample_guids.h"

#define CMOS_INDEX_PORT 0x70u
#define CMOS_DATA_PORT 0x71u
#define CMOS_NMI_DISABLE 0x80u

static CONST EFI_GUID kRecoveryModePpiGuid = EFI_PEI_BOOT_IN_RECOVERY_MODE_PPI_GUID;

static BOOLEAN KnownBootMode(UINT8 Mode) {
  return Mode == BOOT_ON_S4_RESUME || Mode == BOOT_ON_S3_RESUME || Mode == BOOT_ON_FLASH_UPDATE ||
         Mode == BOOT_IN_RECOVERY_MODE;
}

EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  EFI_PEI_CPU_IO_PPI *CpuIo = (*PeiServices)->CpuIo;
  if (CpuIo == NULL) return EFI_NOT_READY;
  CpuIo->IoWrite8(PeiServices, CpuIo, CMOS_INDEX_PORT, CMOS_NMI_DISABLE | SAMPLE_BOOT_MODE_CMOS_REGISTER);
  UINT8 Mode = CpuIo->IoRead8(PeiServices, CpuIo, CMOS_DATA_PORT);
  if (Mode == 0) return EFI_SUCCESS;
  CpuIo->IoWrite8(PeiServices, CpuIo, CMOS_DATA_PORT, 0);
  if (!KnownBootMode(Mode)) return EFI_UNSUPPORTED;
  (*PeiServices)->SetBootMode(PeiServices, Mode);
  if (Mode == BOOT_IN_RECOVERY_MODE) return PeimInstallPoolPpi(PeiServices, &kRecoveryModePpiGuid, NULL);
  return EFI_SUCCESS;
}
