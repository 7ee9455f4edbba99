#include "core/dispatcher.h"

#include "core/debug_events.h"
#include "core/depex.h"
#include "core/firmware_volume.h"
#include "core/image_loader.h"
#include "core/memory_services.h"
#include "core/ppi_database.h"
#include "core/section.h"
#include "pi_firmware_volume.h"
#include "platform/base_lib.h"
#include "platform/primitives.h"
#include "platform/services_pointer.h"
#include "ppi/load_file.h"

namespace {

constexpr EFI_GUID kSecurity2PpiGuid = EFI_PEI_SECURITY2_PPI_GUID;
constexpr EFI_GUID kLoadFilePpiGuid = EFI_PEI_LOAD_FILE_PPI_GUID;
constexpr UINT32 kGuidSize = sizeof(EFI_GUID);
// The a priori list holds (file Size - 20) / 16 GUIDs: 8 bytes more than the
// raw section after the 24-byte file and 4-byte section headers.
constexpr UINT32 kAprioriSizeBias = 20;

[[nodiscard]] EFI_STATUS EFIAPI SecurityPpiNotify(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *,
                                                  VOID *Ppi) {
  PEI_CORE_PRIVATE *Private = PeiCorePrivateFromServices((CONST EFI_PEI_SERVICES **)PeiServices);
  if (Private->SecurityPpi == nullptr) Private->SecurityPpi = (CONST EFI_PEI_SECURITY2_PPI *)Ppi;
  return EFI_SUCCESS;
}

constinit CONST EFI_PEI_NOTIFY_DESCRIPTOR kSecurityNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&kSecurity2PpiGuid,
    SecurityPpiNotify,
};

[[nodiscard]] EFI_STATUS VerifyPeim(PEI_CORE_PRIVATE *Private, EFI_PEI_FV_HANDLE Volume,
                                    EFI_PEI_FILE_HANDLE FileHandle) {
  if (Private->SecurityPpi == nullptr) return EFI_NOT_FOUND;
  BOOLEAN Defer = FALSE;
  EFI_STATUS Status = Private->SecurityPpi->AuthenticationState(PeiServicesOf(Private), Private->SecurityPpi, 0, Volume,
                                                                FileHandle, &Defer);
  return Defer ? EFI_SECURITY_VIOLATION : Status;
}

CONST EFI_FFS_FILE_HEADER *AsFile(EFI_PEI_FILE_HANDLE Handle) { return (CONST EFI_FFS_FILE_HEADER *)Handle; }

// Collects the volume's PEIMs in flash order and moves those named by the a
// priori file to the front, each at most once, the others keeping their
// order.
VOID BuildPeimList(PEI_CORE_PRIVATE *Private, PEI_CORE_FV_RECORD *Record) {
  EFI_PEI_FILE_HANDLE Apriori = nullptr;
  EFI_PEI_FILE_HANDLE File = nullptr;
  UINT32 Count = 0;
  while (Count < PEI_CORE_MAX_PEIM_PER_FV &&
         PeiFindFileEx(Record->FvHeader, nullptr, PEI_SEARCH_TYPE_PEIM, &File, &Apriori) == EFI_SUCCESS) {
    Record->PeimFiles[Count++] = (UINT32)(UINTN)File;
  }
  Record->AprioriCount = 0;
  Record->Scanned = TRUE;
  Record->FirstWaiting = 0;
  Record->EndWaiting = (UINT8)Count;

  VOID *Raw = nullptr;
  if (Apriori == nullptr ||
      PeiFfsFindSectionData(PeiServicesOf(Private), EFI_SECTION_RAW, Apriori, &Raw) != EFI_SUCCESS) {
    return;
  }
  UINT32 FileSize = EFI_SIZE24(AsFile(Apriori)->Size);
  UINT32 GuidCount = FileSize > kAprioriSizeBias ? (FileSize - kAprioriSizeBias) / kGuidSize : 0;
  // Never read more GUIDs than the section holds.
  UINT32 SectionGuids = PeiSectionDataSize(Raw) / kGuidSize;
  if (GuidCount > SectionGuids) GuidCount = SectionGuids;
  UINT32 Taken = 0;
  for (UINT32 Index = 0; Index < GuidCount && Taken < Count; Index++) {
    EFI_GUID Name;
    CopyMem(&Name, (CONST UINT8 *)Raw + (UINTN)Index * kGuidSize, kGuidSize);
    for (UINT32 Peim = Taken; Peim < Count; Peim++) {
      if (!CompareGuid(&AsFile(PeimFileAt(Record, Peim))->Name, &Name)) continue;
      UINT32 Found = Record->PeimFiles[Peim];
      for (UINT32 Shift = Peim; Shift > Taken; Shift--) Record->PeimFiles[Shift] = Record->PeimFiles[Shift - 1];
      Record->PeimFiles[Taken++] = Found;
      break;
    }
  }
  Record->AprioriCount = (UINT8)Taken;
}

// TRUE when the PEIM's depex was false when last evaluated and no PPI it
// names appeared or disappeared since Since: it is false still.
BOOLEAN DepexStillFalse(CONST PEI_CORE_PRIVATE *Private, CONST PEI_CORE_FV_RECORD *Record, UINT32 Peim, UINT32 Since) {
  UINT8 Wait = Record->PeimWait[Peim];
  if (Wait == PEIM_WAIT_UNKNOWN) return FALSE;
  return Wait == PEIM_WAIT_FOREVER || Private->BucketChangedAt[Wait - 1] <= Since;
}

VOID CallEntryPoint(PEI_CORE_PRIVATE *Private, UINT32 FvIndex, EFI_PHYSICAL_ADDRESS EntryPoint,
                    EFI_PEI_FILE_HANDLE File, UINT32 Kind) {
  PeiCallPeim(Private, File, Private->Fv[FvIndex].FvHeader, FvIndex, EntryPoint, Private->LoadedImage.ImageAddress,
              Kind);
}

VOID ReportNotStarted(PEI_CORE_PRIVATE *Private, UINT32 FvIndex, EFI_PEI_FILE_HANDLE File, UINT32 Reason,
                      EFI_STATUS Status, EFI_STATUS LoaderStatus = EFI_SUCCESS) {
  PEI_DEBUG_PEIM_NOT_STARTED Event = {(UINTN)File, (UINTN)Private->Fv[FvIndex].FvHeader, FvIndex, Reason, Status,
                                      LoaderStatus};
  DebugAgentEvent(PEI_DEBUG_EVENT_PEIM_NOT_STARTED, &Event, sizeof(Event));
}

BOOLEAN ShadowingAllowed(PEI_CORE_PRIVATE *Private) {
  return Private->MemoryInstalled && Private->HobList->BootMode != BOOT_ON_S3_RESUME;
}

// Restarts from memory every PEIM that asked for it before memory existed.
VOID ShadowPass(PEI_CORE_PRIVATE *Private) {
  UINT32 SavedFv = Private->CurrentFv;
  UINT32 SavedPeim = Private->CurrentPeim;
  EFI_PEI_FILE_HANDLE SavedFile = Private->CurrentFile;
  CONST EFI_PEI_SERVICES **PeiServices = PeiServicesOf(Private);
  for (UINT32 Fv = 0; Fv <= SavedFv && Fv < Private->FvCount; Fv++) {
    PEI_CORE_FV_RECORD *Record = &Private->Fv[Fv];
    for (UINT32 Peim = 0; Peim < PEI_CORE_MAX_PEIM_PER_FV && Record->PeimFiles[Peim] != 0; Peim++) {
      if (Record->PeimState[Peim] != PEIM_STATE_REGISTER_FOR_SHADOW) continue;
      EFI_PEI_FILE_HANDLE File = PeimFileAt(Record, Peim);
      EFI_PHYSICAL_ADDRESS EntryPoint = 0;
      UINT32 AuthenticationState = 0;
      if (PeiLoadPeim(PeiServices, File, &EntryPoint, &AuthenticationState) == EFI_SUCCESS) {
        Record->PeimState[Peim] = PEIM_STATE_DONE;
        Private->CurrentFv = Fv;
        Private->CurrentPeim = Peim;
        Private->CurrentFile = File;
        CallEntryPoint(Private, Fv, EntryPoint, File, PEI_DEBUG_START_SHADOW_PASS);
      }
      PeiProcessDispatchNotifications(PeiServices);
    }
  }
  Private->CurrentFv = SavedFv;
  Private->CurrentPeim = SavedPeim;
  Private->CurrentFile = SavedFile;
}

}  // namespace

VOID PeiCallPeim(PEI_CORE_PRIVATE *Private, EFI_PEI_FILE_HANDLE File, EFI_PEI_FV_HANDLE Volume, UINT32 FvIndex,
                 EFI_PHYSICAL_ADDRESS Routine, EFI_PHYSICAL_ADDRESS ImageAddress, UINT32 Kind) {
  PEI_DEBUG_PEIM_STARTED Started = {(UINTN)File, (UINTN)Volume, Routine, ImageAddress, FvIndex, Kind};
  DebugAgentEvent(PEI_DEBUG_EVENT_PEIM_STARTED, &Started, sizeof(Started));
  EFI_STATUS Status = ((EFI_PEIM_ENTRY_POINT2)(UINTN)Routine)(File, PeiServicesOf(Private));
  PEI_DEBUG_PEIM_RETURNED Returned = {(UINTN)File, Status, Kind};
  DebugAgentEvent(PEI_DEBUG_EVENT_PEIM_RETURNED, &Returned, sizeof(Returned));
}

EFI_STATUS PeiInitializeSecurity(CONST EFI_PEI_SERVICES **PeiServices) {
  return PeiNotifyPpi(PeiServices, &kSecurityNotify);
}

EFI_STATUS PeiLoadPeim(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle,
                       EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState, EFI_STATUS *LoaderStatus) {
  PEI_CORE_PRIVATE *Private = PeiCorePrivateFromServices(PeiServices);
  if (LoaderStatus != nullptr) *LoaderStatus = EFI_NOT_FOUND;
  for (UINTN Instance = 0;; Instance++) {
    EFI_PEI_LOAD_FILE_PPI *LoadFile = nullptr;
    if (PeiLocatePpi(PeiServices, &kLoadFilePpiGuid, Instance, nullptr, (VOID **)&LoadFile) != EFI_SUCCESS) {
      return EFI_NOT_FOUND;
    }
    EFI_PHYSICAL_ADDRESS ImageAddress = 0;
    UINT64 ImageSize = 0;
    EFI_STATUS Status =
        LoadFile->LoadFile(LoadFile, FileHandle, &ImageAddress, &ImageSize, EntryPoint, AuthenticationState);
    if (Status != EFI_SUCCESS) {
      if (Instance == 0 && LoaderStatus != nullptr) *LoaderStatus = Status;
      // Not yet rather than not at all: the file waits, no other loader
      // is asked.
      if (Status == EFI_NOT_READY) return EFI_NOT_READY;
      continue;
    }
    Private->LoadedImage.ImageAddress = ImageAddress;
    Private->LoadedImage.ImageSize = ImageSize;
    Private->LoadedImage.FileHandle = FileHandle;
    // Fails only without a descriptor, which the core's entry reported.
    (VOID) PeiReInstallPpi(PeiServices, Private->LoadedImageDescriptor, Private->LoadedImageDescriptor);
    return EFI_SUCCESS;
  }
}

extern "C" EFI_STATUS EFIAPI PeiRegisterForShadow(EFI_PEI_FILE_HANDLE FileHandle) {
  PEI_CORE_PRIVATE *Private = PeiCorePrivateFromServices(ReadServicesPointer());
  if (FileHandle != Private->CurrentFile) return EFI_NOT_FOUND;
  // After the switch resumes past a volume's 64th PEIM, and until the pass
  // moves on, the position is one past the last state byte: a stale handle
  // from a post-memory callback must not write beyond it.
  if (Private->CurrentFv >= PEI_CORE_MAX_FV || Private->CurrentPeim >= PEI_CORE_MAX_PEIM_PER_FV) {
    return EFI_NOT_FOUND;
  }
  UINT8 *State = &Private->Fv[Private->CurrentFv].PeimState[Private->CurrentPeim];
  if (*State >= PEIM_STATE_REGISTER_FOR_SHADOW) return EFI_ALREADY_STARTED;
  *State = PEIM_STATE_REGISTER_FOR_SHADOW;
  return EFI_SUCCESS;
}

VOID PeiDispatcher(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_CORE_PRIVATE *Private) {
  CONST EFI_PEI_SERVICES **PeiServices = PeiServicesOf(Private);
  if (ShadowingAllowed(Private)) ShadowPass(Private);

  do {
    PEI_DEBUG_PASS_STARTED Pass = {Private->ResumedAfterSwitch, 0};
    DebugAgentEvent(PEI_DEBUG_EVENT_PASS_STARTED, &Pass, sizeof(Pass));
    if (Private->ResumedAfterSwitch) {
      Private->ResumedAfterSwitch = FALSE;
    } else {
      Private->PeimDeferred = FALSE;
      Private->PeimStarted = FALSE;
    }
    // FvCount is re-read each time: volumes announced during the pass join it.
    for (UINT32 Fv = Private->CurrentFv; Fv < Private->FvCount; Fv++) {
      PEI_CORE_FV_RECORD *Record = &Private->Fv[Fv];
      Private->CurrentFv = Fv;
      if (!Record->Scanned) BuildPeimList(Private, Record);
      Private->AprioriCount = Record->AprioriCount;
      // What changed since the last pass came here may have turned a depex
      // that waited. A pass resumed after the switch knows not where the
      // earlier stretch began and goes by every change. It keeps the count
      // at which that stretch began: the PEIMs before the resume point were
      // judged then, and what the memory PEIM, the switch and the
      // post-memory hooks installed since must reach them in the next pass.
      BOOLEAN Resumed = Private->CurrentPeim != 0;
      UINT32 Since = Resumed ? 0 : Record->VisitedAt;
      if (!Resumed) Record->VisitedAt = Private->PpiChanges;
      // Where the PEIMs still waiting lie when this visit ends, to narrow the
      // window; a resumed visit has not seen all of it and keeps it.
      UINT32 FirstLeft = PEI_CORE_MAX_PEIM_PER_FV;
      UINT32 EndLeft = 0;

      UINT32 Peim = Resumed ? Private->CurrentPeim : Record->FirstWaiting;
      for (; Peim < Record->EndWaiting; Peim++) {
        if (Record->PeimState[Peim] != PEIM_STATE_NOT_DISPATCHED) continue;
        // Counted as left even if it starts now: the window stays wide
        // enough, and narrows in the next pass.
        if (FirstLeft > Peim) FirstLeft = Peim;
        EndLeft = Peim + 1;
        // Passed over without a word: the debug agent heard why when the
        // depex was last found false, and nothing it names changed since.
        // Visiting a waiting PEIM then costs a few loads, so that a long
        // chain in reverse order does not cost its square.
        if (DepexStillFalse(Private, Record, Peim, Since)) {
          Private->PeimDeferred = TRUE;
          continue;
        }
        EFI_PEI_FILE_HANDLE File = PeimFileAt(Record, Peim);
        Private->CurrentPeim = Peim;
        Private->CurrentFile = File;
        if (!PeiDepexSatisfied(Private, File, Peim, &Record->PeimWait[Peim])) {
          Private->PeimDeferred = TRUE;
          ReportNotStarted(Private, Fv, File, PEI_DEBUG_SKIP_DEPEX_FALSE, EFI_NOT_READY);
          continue;
        }
        EFI_PHYSICAL_ADDRESS EntryPoint = 0;
        UINT32 AuthenticationState = 0;
        EFI_STATUS LoaderStatus = EFI_SUCCESS;
        EFI_STATUS Status = PeiLoadPeim(PeiServices, File, &EntryPoint, &AuthenticationState, &LoaderStatus);
        // An image that cannot run in place waits, like an unmet depex, for a
        // pass after memory is installed, when it is loaded into memory.
        if (Status == EFI_NOT_READY) {
          Private->PeimDeferred = TRUE;
          ReportNotStarted(Private, Fv, File, PEI_DEBUG_SKIP_NOT_IN_PLACE, EFI_NOT_READY);
          continue;
        }
        if (Status != EFI_SUCCESS) {
          ReportNotStarted(Private, Fv, File, PEI_DEBUG_SKIP_LOAD_FAILED, Status, LoaderStatus);
        } else if ((Status = VerifyPeim(Private, Record->FvHeader, File)) == EFI_SECURITY_VIOLATION) {
          ReportNotStarted(Private, Fv, File, PEI_DEBUG_SKIP_SECURITY, Status);
        } else if (AuthenticationState != 0) {
          ReportNotStarted(Private, Fv, File, PEI_DEBUG_SKIP_AUTHENTICATION, AuthenticationState);
        } else {
          Record->PeimState[Peim] = PEIM_STATE_DISPATCHED;
          CallEntryPoint(Private, Fv, EntryPoint, File, PEI_DEBUG_START_DISPATCH);
          Private->PeimStarted = TRUE;
        }
        PeiProcessDispatchNotifications(PeiServices);
        if (Private->SwitchPending) PeiSwitchToPermanentMemory(SecCoreData, Private);
        if (Record->PeimState[Peim] == PEIM_STATE_REGISTER_FOR_SHADOW && ShadowingAllowed(Private)) {
          CallEntryPoint(Private, Fv, EntryPoint, File, PEI_DEBUG_START_SHADOW_NOW);
          Record->PeimState[Peim] = PEIM_STATE_DONE;
          PeiProcessDispatchNotifications(PeiServices);
        }
      }
      if (!Resumed) {
        Record->FirstWaiting = (UINT8)(EndLeft != 0 ? FirstLeft : 0);
        Record->EndWaiting = (UINT8)EndLeft;
      }
      Private->CurrentFile = nullptr;
      Private->CurrentPeim = 0;
    }
    Private->CurrentFv = 0;
  } while (Private->PeimDeferred && Private->PeimStarted);
  DebugAgentEvent(PEI_DEBUG_EVENT_DISPATCH_ENDED, nullptr, 0);
}
