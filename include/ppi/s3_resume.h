/* Resume from S3: a platform PEIM restores the configuration saved for the
   sleep state and wakes the operating system. A call that comes back failed. */
#ifndef PPI_S3_RESUME_H_
#define PPI_S3_RESUME_H_

#include "../pei_services.h"

#define EFI_PEI_S3_RESUME2_PPI_GUID \
  EFI_GUID_INIT(0x6D582DBC, 0xDB85, 0x4514, 0x8F, 0xCC, 0x5A, 0xDF, 0x62, 0x27, 0xB1, 0x47)

typedef struct _EFI_PEI_S3_RESUME2_PPI EFI_PEI_S3_RESUME2_PPI;

typedef EFI_STATUS(EFIAPI *EFI_PEI_S3_RESUME_RESTORE_CONFIG2)(EFI_PEI_S3_RESUME2_PPI *This);

struct _EFI_PEI_S3_RESUME2_PPI {
  EFI_PEI_S3_RESUME_RESTORE_CONFIG2 S3RestoreConfig2;
};

/* The older form, whose member takes the PEI services pointer. */
#define PEI_S3_RESUME_PPI_GUID EFI_GUID_INIT(0x4426CCB2, 0xE684, 0x4A8A, 0xAE, 0x40, 0x20, 0xD4, 0xB0, 0x25, 0xB7, 0x10)

typedef EFI_STATUS(EFIAPI *PEI_S3_RESUME_RESTORE_CONFIG)(CONST EFI_PEI_SERVICES **PeiServices);

typedef struct {
  PEI_S3_RESUME_RESTORE_CONFIG S3RestoreConfig;
} PEI_S3_RESUME_PPI;

#endif
