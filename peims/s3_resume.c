/* The S3 resume PPI of a board that keeps no sleep state: there is no saved
   configuration to restore and no waking vector to jump to, so every resume
   comes back failed, as a resume whose saved state was lost does. */
#include "ppi/s3_resume.h"

#include "peim_lib.h"

static CONST EFI_GUID kS3Resume2PpiGuid = EFI_PEI_S3_RESUME2_PPI_GUID;

static EFI_STATUS EFIAPI S3RestoreConfig2(EFI_PEI_S3_RESUME2_PPI *This) {
  (VOID) This;
  return EFI_NOT_FOUND;
}

static CONST EFI_PEI_S3_RESUME2_PPI kS3ResumePpi = {S3RestoreConfig2};

EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  return PeimInstallPoolPpi(PeiServices, &kS3Resume2PpiGuid, (VOID *)&kS3ResumePpi);
}
