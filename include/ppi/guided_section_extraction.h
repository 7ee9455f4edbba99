/* Expands a GUID-defined section; installed under the section's own GUID. */
#ifndef PPI_GUIDED_SECTION_EXTRACTION_H_
#define PPI_GUIDED_SECTION_EXTRACTION_H_

#include "../pei_services.h"

/* A caller finds the extractor by using the section's GUID as the PPI GUID, then passes the whole
   section to ExtractSection, which returns the expanded data, its size and an authentication
   status through the pointers. */
typedef struct _EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI;

typedef EFI_STATUS(EFIAPI *EFI_PEI_EXTRACT_GUIDED_SECTION)(CONST EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *This,
                                                           CONST VOID *InputSection, VOID **OutputBuffer,
                                                           UINTN *OutputSize, UINT32 *AuthenticationStatus);

struct _EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI {
  EFI_PEI_EXTRACT_GUIDED_SECTION ExtractSection;
};

#endif
