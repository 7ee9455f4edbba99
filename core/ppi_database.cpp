#include "core/ppi_database.h"

#include "core/debug_events.h"
#include "platform/base_lib.h"
#include "platform/primitives.h"

namespace {

constexpr INT32 kTopSlot = (INT32)PEI_PPI_DATABASE_SLOTS - 1;

// GUIDs compare as four 32-bit words; descriptors may hold unaligned GUIDs.
// The words are copied here rather than through ReadUnaligned: this is the
// leaf of the deepest call chain on the temporary-RAM stack (dependency
// evaluation), where an unoptimised build would add a frame per call.
BOOLEAN SameGuid(CONST EFI_GUID *A, CONST EFI_GUID *B) {
  UINT32 Left[4];
  UINT32 Right[4];
  __builtin_memcpy(Left, A, sizeof(Left));
  __builtin_memcpy(Right, B, sizeof(Right));
  return Left[0] == Right[0] && Left[1] == Right[1] && Left[2] == Right[2] && Left[3] == Right[3];
}

// A GUID appeared in or disappeared from the database.
VOID NoteGuidChange(PEI_CORE_PRIVATE *Private, CONST EFI_GUID *Guid) {
  if (Guid == nullptr) return;
  Private->ChangeLog[Private->PpiChanges % PEI_PPI_CHANGE_LOG] = PeiPpiGuidKey(Guid);
  Private->PpiChanges++;
}

// Tells a debug agent what the database now holds or is about to call.
VOID ReportPpi(CONST EFI_PEI_PPI_DESCRIPTOR *Descriptor, UINT32 Reinstalled) {
  PEI_DEBUG_PPI_INSTALLED Event = {{}, (UINTN)Descriptor, (UINTN)Descriptor->Ppi, Reinstalled, 0};
  if (Descriptor->Guid != nullptr) Event.Guid = ReadUnaligned<EFI_GUID>(Descriptor->Guid);
  DebugAgentEvent(PEI_DEBUG_EVENT_PPI_INSTALLED, &Event, sizeof(Event));
}

VOID ReportNotify(UINT32 Kind, CONST EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor) {
  PEI_DEBUG_NOTIFY Event = {{}, (UINTN)Descriptor, (UINTN)Descriptor->Notify, (UINT32)Descriptor->Flags, 0};
  if (Descriptor->Guid != nullptr) Event.Guid = ReadUnaligned<EFI_GUID>(Descriptor->Guid);
  DebugAgentEvent(Kind, &Event, sizeof(Event));
}

}  // namespace

UINT8 PeiPpiGuidKey(CONST EFI_GUID *Guid) {
  UINT32 Words[4];
  __builtin_memcpy(Words, Guid, sizeof(Words));
  UINT32 Mixed = (Words[0] ^ Words[1] ^ Words[2] ^ Words[3]) * 0x9E3779B1u;
  return (UINT8)(Mixed >> 24);
}

BOOLEAN PeiCallbackNotificationWaitsFor(CONST PEI_CORE_PRIVATE *Private, CONST EFI_GUID *Guid) {
  for (INT32 Slot = Private->DispatchFloor; Slot > Private->NotifyFloor; Slot--) {
    if (SameGuid(Private->Entries[Slot].Notify->Guid, Guid)) return TRUE;
  }
  return FALSE;
}

VOID PeiInitializePpiDatabase(PEI_CORE_PRIVATE *Private) {
  Private->InstalledCount = 0;
  Private->DispatchedInstalledCount = 0;
  Private->NotifyFloor = kTopSlot;
  Private->DispatchFloor = kTopSlot;
  Private->DispatchedFloor = kTopSlot;
}

VOID PeiProcessNotify(CONST EFI_PEI_SERVICES **PeiServices, INT32 InstallStart, INT32 InstallStop, INT32 NotifyStart,
                      INT32 NotifyStop) {
  PEI_CORE_PRIVATE *Private = PeiCorePrivateFromServices(PeiServices);
  // The bounds are fixed here; nested installs and registrations only move
  // the counts, which later passes pick up.
  for (INT32 Notify = NotifyStart; Notify > NotifyStop; Notify--) {
    for (INT32 Install = InstallStart; Install < InstallStop; Install++) {
      EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor = Private->Entries[Notify].Notify;
      EFI_PEI_PPI_DESCRIPTOR *PpiDescriptor = Private->Entries[Install].Ppi;
      if (SameGuid(NotifyDescriptor->Guid, PpiDescriptor->Guid)) {
        ReportNotify(PEI_DEBUG_EVENT_NOTIFY_CALLED, NotifyDescriptor);
        NotifyDescriptor->Notify((EFI_PEI_SERVICES **)PeiServices, NotifyDescriptor, PpiDescriptor->Ppi);
      }
    }
  }
}

extern "C" EFI_STATUS EFIAPI PeiInstallPpi(CONST EFI_PEI_SERVICES **PeiServices,
                                           CONST EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  if (PpiList == nullptr) return EFI_INVALID_PARAMETER;
  PEI_CORE_PRIVATE *Private = PeiCorePrivateFromServices(PeiServices);
  INT32 Start = Private->InstalledCount;
  if (Start == Private->NotifyFloor + 1) return EFI_OUT_OF_RESOURCES;

  for (CONST EFI_PEI_PPI_DESCRIPTOR *Descriptor = PpiList;; Descriptor++) {
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
      Private->InstalledCount = Start;
      return EFI_INVALID_PARAMETER;
    }
    Private->Entries[Private->InstalledCount].Ppi = (EFI_PEI_PPI_DESCRIPTOR *)Descriptor;
    Private->InstalledCount++;
    NoteGuidChange(Private, Descriptor->Guid);
    ReportPpi(Descriptor, 0);
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      PeiProcessNotify(PeiServices, Start, Private->InstalledCount, Private->DispatchFloor, Private->NotifyFloor);
      return EFI_SUCCESS;
    }
    // What is stored so far stays installed, without notifications.
    if (Private->InstalledCount == Private->NotifyFloor + 1) return EFI_OUT_OF_RESOURCES;
  }
}

extern "C" EFI_STATUS EFIAPI PeiReInstallPpi(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                             CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi) {
  if (OldPpi == nullptr || NewPpi == nullptr || (NewPpi->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_CORE_PRIVATE *Private = PeiCorePrivateFromServices(PeiServices);
  for (INT32 Slot = 0; Slot < Private->InstalledCount; Slot++) {
    if (Private->Entries[Slot].Ppi == OldPpi) {
      // The same GUID again (the loaded-image PPI at every start) changes
      // no depex; another one may make one true or false.
      if (!SameGuid(OldPpi->Guid, NewPpi->Guid)) {
        NoteGuidChange(Private, OldPpi->Guid);
        NoteGuidChange(Private, NewPpi->Guid);
      }
      Private->Entries[Slot].Ppi = (EFI_PEI_PPI_DESCRIPTOR *)NewPpi;
      ReportPpi(NewPpi, 1);
      PeiProcessNotify(PeiServices, Slot, Slot + 1, Private->DispatchFloor, Private->NotifyFloor);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

extern "C" EFI_STATUS EFIAPI PeiLocatePpi(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid, UINTN Instance,
                                          EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi) {
  PEI_CORE_PRIVATE *Private = PeiCorePrivateFromServices(PeiServices);
  UINTN Seen = 0;
  for (INT32 Slot = 0; Slot < Private->InstalledCount; Slot++) {
    EFI_PEI_PPI_DESCRIPTOR *Descriptor = Private->Entries[Slot].Ppi;
    if (!SameGuid(Descriptor->Guid, Guid)) continue;
    if (Seen++ != Instance) continue;
    if (PpiDescriptor != nullptr) *PpiDescriptor = Descriptor;
    if (Ppi != nullptr) *Ppi = Descriptor->Ppi;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

VOID *PeiLocateFirstPpi(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid) {
  VOID *Interface = nullptr;
  if (PeiLocatePpi(PeiServices, Guid, 0, nullptr, &Interface) != EFI_SUCCESS) return nullptr;
  return Interface;
}

extern "C" EFI_STATUS EFIAPI PeiNotifyPpi(CONST EFI_PEI_SERVICES **PeiServices,
                                          CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList) {
  if (NotifyList == nullptr) return EFI_INVALID_PARAMETER;
  PEI_CORE_PRIVATE *Private = PeiCorePrivateFromServices(PeiServices);
  INT32 Start = Private->NotifyFloor;
  if (Start == Private->InstalledCount - 1) return EFI_OUT_OF_RESOURCES;

  INT32 DispatchCount = 0;
  for (CONST EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor = NotifyList;; Descriptor++) {
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) == 0) {
      Private->NotifyFloor = Start;
      return EFI_INVALID_PARAMETER;
    }
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH) != 0) DispatchCount++;
    Private->Entries[Private->NotifyFloor].Notify = (EFI_PEI_NOTIFY_DESCRIPTOR *)Descriptor;
    Private->NotifyFloor--;
    ReportNotify(PEI_DEBUG_EVENT_NOTIFY_REGISTERED, Descriptor);
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) break;
    // What is stored so far stays registered, unprocessed.
    if (Private->NotifyFloor == Private->InstalledCount - 1) return EFI_OUT_OF_RESOURCES;
  }

  // Dispatch notifications move up into their own area above the callback
  // notifications, keeping registration order within each area.
  if (DispatchCount > 0) {
    for (INT32 Slot = Start; Slot > Private->NotifyFloor; Slot--) {
      EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor = Private->Entries[Slot].Notify;
      if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH) == 0) continue;
      for (INT32 Shift = Slot; Shift < Private->DispatchFloor; Shift++) {
        Private->Entries[Shift] = Private->Entries[Shift + 1];
      }
      Private->Entries[Private->DispatchFloor].Notify = Descriptor;
      Private->DispatchFloor--;
    }
  }

  PeiProcessNotify(PeiServices, 0, Private->InstalledCount, Start - DispatchCount, Private->NotifyFloor);
  return EFI_SUCCESS;
}

VOID PeiProcessDispatchNotifications(CONST EFI_PEI_SERVICES **PeiServices) {
  PEI_CORE_PRIVATE *Private = PeiCorePrivateFromServices(PeiServices);
  do {
    while (Private->DispatchedFloor != Private->DispatchFloor) {
      INT32 Floor = Private->DispatchFloor;
      PeiProcessNotify(PeiServices, 0, Private->DispatchedInstalledCount, Private->DispatchedFloor, Floor);
      Private->DispatchedFloor = Floor;
    }
    // New PPIs meet only the notifications already matched against the old
    // ones; notifications registered meanwhile get every PPI in the round
    // above, so no pair fires twice.
    while (Private->DispatchedInstalledCount != Private->InstalledCount) {
      INT32 Count = Private->InstalledCount;
      PeiProcessNotify(PeiServices, Private->DispatchedInstalledCount, Count, kTopSlot, Private->DispatchedFloor);
      Private->DispatchedInstalledCount = Count;
    }
  } while (Private->DispatchedFloor != Private->DispatchFloor);
}

CONST EFI_PEI_PPI_DESCRIPTOR *PeiNextInstalledPpi(CONST PEI_CORE_PRIVATE *Private, UINT32 *Cursor) {
  if (*Cursor >= PEI_PPI_DATABASE_SLOTS || (INT32)*Cursor >= Private->InstalledCount) return nullptr;
  return Private->Entries[(*Cursor)++].Ppi;
}

// Notifications grow down from the top slot: callbacks above NotifyFloor,
// dispatch notifications above DispatchFloor.
CONST EFI_PEI_NOTIFY_DESCRIPTOR *PeiNextNotification(CONST PEI_CORE_PRIVATE *Private, UINT32 *Cursor,
                                                     BOOLEAN *Dispatch) {
  if (*Cursor >= PEI_PPI_DATABASE_SLOTS) return nullptr;
  INT32 Slot = (INT32)(PEI_PPI_DATABASE_SLOTS - 1 - *Cursor);
  if (Slot <= Private->NotifyFloor) return nullptr;
  (*Cursor)++;
  *Dispatch = Slot > Private->DispatchFloor;
  return Private->Entries[Slot].Notify;
}
