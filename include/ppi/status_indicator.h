/* Platform PPIs that steer the checkpoint identifier and indicator outputs.
   Platform PEIMs install them; this firmware only reads them. */
#ifndef PPI_STATUS_INDICATOR_H_
#define PPI_STATUS_INDICATOR_H_

#include "../pei_services.h"

#define PEI_INDICATOR_MODE_PPI_GUID \
  EFI_GUID_INIT(0x773779CA, 0x2AE8, 0x4073, 0x8B, 0xC5, 0x43, 0x37, 0x6A, 0x61, 0xBF, 0xD5)
#define PEI_INDICATOR_PORT_PPI_GUID \
  EFI_GUID_INIT(0xADBDD6EB, 0x27B2, 0x4A42, 0xB3, 0x92, 0xF2, 0x9C, 0x00, 0xC8, 0xD8, 0x61)
#define PEI_INDICATOR_OUTPUT_PPI_GUID \
  EFI_GUID_INIT(0x49D95CFD, 0x60C3, 0x4DE0, 0x9A, 0x99, 0x2B, 0x14, 0xFB, 0x9F, 0xE5, 0x04)
#define PEI_PROGRESS_INDICATOR_ENABLE_PPI_GUID \
  EFI_GUID_INIT(0x9E495A05, 0x6AA2, 0x4890, 0xB5, 0xFD, 0x3E, 0x43, 0x2D, 0xC1, 0x41, 0x13)

/* 0 sends indicators to the output PPI and shows identifiers on port 0xE0;
   nonzero sends indicators to the mailbox. */
typedef struct {
  UINT8 Mode;
} PEI_INDICATOR_MODE_PPI;

typedef struct {
  CONST UINT16 *PortBase; /* index port of the mailbox; data port follows */
} PEI_INDICATOR_PORT_PPI;

typedef struct {
  EFI_STATUS(EFIAPI *Output)(UINT8 Indicator);
} PEI_INDICATOR_OUTPUT_PPI;

typedef struct {
  /* Reads Length setting bytes into Buffer; bit 0 of the first enables progress indicators. */
  EFI_STATUS(EFIAPI *Read)(CONST EFI_PEI_SERVICES **PeiServices, VOID *Buffer, UINTN Length, UINTN Reserved);
} PEI_PROGRESS_INDICATOR_ENABLE_PPI;

/* Key of the data-store setting that switches progress indicators on. */
#define PROGRESS_INDICATOR_SETTING_KEY 0x9042u

#endif
