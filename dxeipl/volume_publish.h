// Publishing one volume of the flash layout: its checks, its firmware volume
// HOB and its announcement to the core, hiding it from the next phase, the
// copy into memory, and the switch to recovery mode when a volume fails.
#pragma once

#include "flash_layout_table.h"
#include "pei_services.h"

// A check a build adds for its volumes: TRUE accepts the volume.
typedef BOOLEAN(EFIAPI *FV_CHECK_ROUTINE)(CONST EFI_PEI_SERVICES **PeiServices, CONST FLASH_LAYOUT_ENTRY *Entry,
                                          UINT32 Attributes);

// NULL-terminated; empty on this board, so only the header tests apply.
extern CONST FV_CHECK_ROUTINE gVolumeCheckRoutines[];

// Calls the routines of List in order until one refuses the volume.
BOOLEAN RunVolumeChecks(CONST FV_CHECK_ROUTINE *List, CONST EFI_PEI_SERVICES **PeiServices,
                        CONST FLASH_LAYOUT_ENTRY *Entry);

// The volume header at the entry's address carries "_FVH", and its length
// and extended header stay within the entry's Size.
BOOLEAN VolumeHeaderValid(CONST FLASH_LAYOUT_ENTRY *Entry);

// Checks the volume and, unless CheckOnly, builds its firmware volume HOB and
// announces it. EFI_VOLUME_CORRUPTED for a failed check, otherwise the
// failure of the HOB or of the announcement.
[[nodiscard]] EFI_STATUS PublishVolume(CONST EFI_PEI_SERVICES **PeiServices, CONST FLASH_LAYOUT_ENTRY *Entry,
                                       BOOLEAN CheckOnly);

// Installs a volume info PPI for the volume, unless the announcement filter
// refuses it (EFI_VOLUME_FULL, as when there is no pool for it).
[[nodiscard]] EFI_STATUS AnnounceVolume(CONST EFI_PEI_SERVICES **PeiServices, CONST FLASH_LAYOUT_ENTRY *Entry,
                                        CONST EFI_GUID *ParentFvName, CONST EFI_GUID *ParentFileName);

// Boot mode 0x20, the recovery signal PPI and progress code 0x03031004, once.
VOID EnterRecoveryMode(CONST EFI_PEI_SERVICES **PeiServices);

// Marks the first firmware volume HOB at the entry's address unused.
VOID HideVolume(CONST EFI_PEI_SERVICES **PeiServices, CONST FLASH_LAYOUT_ENTRY *Entry);

// Copies the volume into pages of permanent memory and points the caller's
// copy of the entry at them. Returns the allocation status.
[[nodiscard]] EFI_STATUS CopyVolumeToMemory(CONST EFI_PEI_SERVICES **PeiServices, FLASH_LAYOUT_ENTRY *Entry);
