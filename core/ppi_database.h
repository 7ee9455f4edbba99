// The PPI database: installed PPIs and registered notifications in one array.
#pragma once

#include "core/pei_core_private.h"

extern "C" {
[[nodiscard]] EFI_STATUS EFIAPI PeiInstallPpi(CONST EFI_PEI_SERVICES **PeiServices,
                                              CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
[[nodiscard]] EFI_STATUS EFIAPI PeiReInstallPpi(CONST EFI_PEI_SERVICES **PeiServices,
                                                CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi);
[[nodiscard]] EFI_STATUS EFIAPI PeiLocatePpi(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid, UINTN Instance,
                                             EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi);
[[nodiscard]] EFI_STATUS EFIAPI PeiNotifyPpi(CONST EFI_PEI_SERVICES **PeiServices,
                                             CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
}

// Interface of instance 0 of a PPI, or NULL.
VOID *PeiLocateFirstPpi(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid);

// Runs notifications in slots NotifyStart down to NotifyStop + 1 against the
// PPIs in slots InstallStart up to InstallStop - 1.
VOID PeiProcessNotify(CONST EFI_PEI_SERVICES **PeiServices, INT32 InstallStart, INT32 InstallStop, INT32 NotifyStart,
                      INT32 NotifyStop);

// Matches pending dispatch notifications; the dispatcher calls it after every PEIM.
VOID PeiProcessDispatchNotifications(CONST EFI_PEI_SERVICES **PeiServices);

// The key of a GUID: 8 bits of it, mixed. The database logs the keys of
// the GUIDs that appear and disappear.
UINT8 PeiPpiGuidKey(CONST EFI_GUID *Guid);

// TRUE when a callback notification is registered for Guid: what
// reinstalling a PPI of that GUID would call.
BOOLEAN PeiCallbackNotificationWaitsFor(CONST PEI_CORE_PRIVATE *Private, CONST EFI_GUID *Guid);

// Read-only walks of the database, for tools that show it after a boot:
// the installed PPIs in the order they went in, and the registered
// notifications from the first registered on, with whether each is a
// dispatch notification. *Cursor starts at 0; NULL ends the walk.
CONST EFI_PEI_PPI_DESCRIPTOR *PeiNextInstalledPpi(CONST PEI_CORE_PRIVATE *Private, UINT32 *Cursor);
CONST EFI_PEI_NOTIFY_DESCRIPTOR *PeiNextNotification(CONST PEI_CORE_PRIVATE *Private, UINT32 *Cursor,
                                                     BOOLEAN *Dispatch);

// The database fields at the first entry.
VOID PeiInitializePpiDatabase(PEI_CORE_PRIVATE *Private);
