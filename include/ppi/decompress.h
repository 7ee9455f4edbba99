/* Expands a compression section into a section stream. */
#ifndef PPI_DECOMPRESS_H_
#define PPI_DECOMPRESS_H_

#include "../pei_services.h"

#define EFI_PEI_DECOMPRESS_PPI_GUID \
  EFI_GUID_INIT(0x1A36E4E7, 0xFAB6, 0x476A, 0x8E, 0x75, 0x69, 0x5A, 0x05, 0x76, 0xFD, 0xD7)

typedef struct _EFI_PEI_DECOMPRESS_PPI EFI_PEI_DECOMPRESS_PPI;

/* CompressionSection points at the section's common header. */
typedef EFI_STATUS(EFIAPI *EFI_PEI_DECOMPRESS_DECOMPRESS)(CONST EFI_PEI_DECOMPRESS_PPI *This,
                                                          CONST VOID *CompressionSection, VOID **OutputBuffer,
                                                          UINTN *OutputSize);

struct _EFI_PEI_DECOMPRESS_PPI {
  EFI_PEI_DECOMPRESS_DECOMPRESS Decompress;
};

#endif
