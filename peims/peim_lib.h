/* Small helpers the sample modules share; they link no library. */
#ifndef PEIMS_PEIM_LIB_H_
#define PEIMS_PEIM_LIB_H_

#include "pei_services.h"

BOOLEAN PeimSameGuid(CONST EFI_GUID *A, CONST EFI_GUID *B);

/* Allocates a descriptor for Guid and Interface from the pool and installs
   it. For modules that run in place and cannot keep a writable record. */
EFI_STATUS PeimInstallPoolPpi(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid, VOID *Interface);

/* Describes tested system memory to DXE in a resource descriptor HOB. */
VOID PeimBuildSystemMemoryHob(CONST EFI_PEI_SERVICES **PeiServices, UINT64 Start, UINT64 Length);

/* The compiler may call these for structure copies and clears. */
void *memcpy(void *Destination, const void *Source, size_t Length);
void *memset(void *Buffer, int Value, size_t Length);

#endif
