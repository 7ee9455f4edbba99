// Finding and building GUID extension HOBs, where services keep private
// state and where data for the next phase is published.
#pragma once

#include "pei_hob.h"
#include "pei_services.h"

// Data of the first GUID HOB named Guid, or NULL. *HobCursor is left on that
// HOB's header, ready for FindNextGuidHob.
VOID *FindFirstGuidHob(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid, VOID **HobCursor);

// Data of the next GUID HOB named Guid after the one *HobCursor is on, or NULL.
VOID *FindNextGuidHob(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid, VOID **HobCursor);

// TRUE when the GUID HOB *HobCursor is on (as the find routines leave it)
// holds at least DataSize bytes of data: a shorter one is damaged.
BOOLEAN GuidHobHolds(CONST VOID *HobCursor, UINTN DataSize);

// Data of a new GUID HOB with DataSize bytes behind its header (not cleared),
// or NULL when the HOB cannot be created.
VOID *BuildGuidHob(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid, UINTN DataSize);
