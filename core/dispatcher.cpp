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

UINT64 PeimBit(UINT32 Peim) { return 1ull << Peim; }

// The PEIMs from position First on.
UINT64 PeimsFrom(UINT32 First) { return First >= PEI_CORE_MAX_PEIM_PER_FV ? 0 : ~0ull << First; }

UINT32 LowestPeim(UINT64 Peims) { return (UINT32)__builtin_ctzll(Peims); }

// Moves the PEIMs that the a priori file names to the front of Files, each
// at most once and in the file's order, the others keeping theirs; returns
// how many it moved.
UINT32 OrderByApriori(PEI_CORE_PRIVATE *Private, EFI_PEI_FILE_HANDLE Apriori, UINT32 *Files, UINT32 Count) {
  VOID *Raw = nullptr;
  if (Apriori == nullptr || PeiFindSection(PeiServicesOf(Private), EFI_SECTION_RAW, Apriori, &Raw) != EFI_SUCCESS) {
    return 0;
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
      if (!CompareGuid(&AsFile((EFI_PEI_FILE_HANDLE)(UINTN)Files[Peim])->Name, &Name)) continue;
      UINT32 Found = Files[Peim];
      for (UINT32 Shift = Peim; Shift > Taken; Shift--) Files[Shift] = Files[Shift - 1];
      Files[Taken++] = Found;
      break;
    }
  }
  return Taken;
}

// Collects the volume's PEIMs in flash order and puts those of its a
// priori file first; every PEIM waits and is to be evaluated.
VOID ScanVolume(PEI_CORE_PRIVATE *Private, UINT32 Fv) {
  PEI_CORE_FV_RECORD *Record = &Private->Fv[Fv];
  EFI_PEI_FILE_HANDLE Apriori = nullptr;
  EFI_PEI_FILE_HANDLE File = nullptr;
  UINT32 Count = 0;
  while (Count < PEI_CORE_MAX_PEIM_PER_FV &&
         PeiFindFileEx(Record->FvHeader, nullptr, PEI_SEARCH_TYPE_PEIM, &File, &Apriori) == EFI_SUCCESS) {
    Record->PeimFiles[Count++] = (UINT32)(UINTN)File;
  }
  Record->Scanned = TRUE;
  Record->PeimCount = (UINT8)Count;
  Record->AprioriCount = (UINT8)OrderByApriori(Private, Apriori, Record->PeimFiles, Count);
  UINT64 All = Count == PEI_CORE_MAX_PEIM_PER_FV ? ~0ull : PeimBit(Count) - 1;
  Record->Waiting = All;
  Record->Recheck = All;
  Record->OnKey = 0;
  SetMem(Record->KeyFilter, sizeof(Record->KeyFilter), 0);
}

UINT64 *KeyFilterWord(PEI_CORE_FV_RECORD *Record, UINT8 Key) { return &Record->KeyFilter[Key / 64]; }
UINT64 KeyFilterBit(UINT8 Key) { return 1ull << (Key % 64); }

// The waiting PEIMs of the table whose depex waits for a GUID of Key.
UINT64 PeimsWaitingFor(PEI_CORE_FV_RECORD *Table, UINT8 Key) {
  CONST UINT8 *Keys = Table->WaitKey;
  CONST UINT64 Ones = 0x0101010101010101ull;
  CONST UINT64 Low7 = 0x7F7F7F7F7F7F7F7Full;
  UINT64 Found = 0;
  // Eight keys at a time: a byte of Match is 0 where the key is Key, and
  // Zeros gets the top bit of exactly those bytes.
  for (UINT32 At = 0; At < Table->PeimCount; At += 8) {
    UINT64 Match = ReadUnaligned<UINT64>(Keys + At) ^ (Key * Ones);
    UINT64 Zeros = ~(((Match & Low7) + Low7) | Match | Low7);
    for (; Zeros != 0; Zeros &= Zeros - 1) Found |= PeimBit(At + (UINT32)__builtin_ctzll(Zeros) / 8);
  }
  return Found & Table->OnKey;
}

// The PEIMs whose depex may have turned since the database's change count
// was Since: those waiting for a GUID of a key that changed since, or,
// when more changes came than the log keeps, every one that waits for a
// GUID. The filter passes over the keys no PEIM of the volume waits for;
// a key found without waiters leaves it.
UINT64 ChangedWaiters(PEI_CORE_PRIVATE *Private, PEI_CORE_FV_RECORD *Table, UINT32 Since) {
  UINT32 Changes = Private->PpiChanges - Since;
  if (Changes > PEI_PPI_CHANGE_LOG) return Table->OnKey;
  UINT64 Woken = 0;
  for (UINT32 Change = Since; Change != Private->PpiChanges; Change++) {
    UINT8 Key = Private->ChangeLog[Change % PEI_PPI_CHANGE_LOG];
    if ((*KeyFilterWord(Table, Key) & KeyFilterBit(Key)) == 0) continue;
    UINT64 Waiters = PeimsWaitingFor(Table, Key);
    if (Waiters == 0) *KeyFilterWord(Table, Key) &= ~KeyFilterBit(Key);
    Woken |= Waiters;
  }
  return Woken;
}

// Remembers what a PEIM's false depex waits for: which visits evaluate it.
VOID NoteWait(PEI_CORE_FV_RECORD *Table, UINT32 Peim, CONST PEI_DEPEX_WAIT &Wait) {
  UINT64 Bit = PeimBit(Peim);
  Table->Recheck &= ~Bit;
  Table->OnKey &= ~Bit;
  if (Wait.Kind == PeiDepexWaitsForAny) {
    Table->Recheck |= Bit;
  } else if (Wait.Kind == PeiDepexWaitsForKey) {
    Table->OnKey |= Bit;
    Table->WaitKey[Peim] = Wait.Key;
    *KeyFilterWord(Table, Wait.Key) |= KeyFilterBit(Wait.Key);
  }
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
    for (UINT32 Peim = 0; Peim < Record->PeimCount; Peim++) {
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

// One PEIM of a visit: its depex, its load and its start, the dispatch
// notifications after it and, when it installed memory, the switch.
VOID DispatchPeim(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_CORE_PRIVATE *Private, UINT32 Fv, UINT32 Peim) {
  CONST EFI_PEI_SERVICES **PeiServices = PeiServicesOf(Private);
  PEI_CORE_FV_RECORD *Record = &Private->Fv[Fv];
  EFI_PEI_FILE_HANDLE File = PeimFileAt(Record, Peim);
  Private->CurrentPeim = Peim;
  Private->CurrentFile = File;
  PEI_DEPEX_WAIT Wait;
  if (!PeiDepexSatisfied(Private, File, Peim, &Wait)) {
    NoteWait(Record, Peim, Wait);
    Private->PeimDeferred = TRUE;
    ReportNotStarted(Private, Fv, File, PEI_DEBUG_SKIP_DEPEX_FALSE, EFI_NOT_READY);
    return;
  }
  // A true depex is evaluated again at every visit until the PEIM starts:
  // one that does not load tries again.
  NoteWait(Record, Peim, {PeiDepexWaitsForAny, 0});
  EFI_PHYSICAL_ADDRESS EntryPoint = 0;
  UINT32 AuthenticationState = 0;
  EFI_STATUS LoaderStatus = EFI_SUCCESS;
  EFI_STATUS Status = PeiLoadPeim(PeiServices, File, &EntryPoint, &AuthenticationState, &LoaderStatus);
  // An image that cannot run in place waits, like an unmet depex, for a
  // pass after memory is installed, when it is loaded into memory.
  if (Status == EFI_NOT_READY) {
    Private->PeimDeferred = TRUE;
    ReportNotStarted(Private, Fv, File, PEI_DEBUG_SKIP_NOT_IN_PLACE, EFI_NOT_READY);
    return;
  }
  if (Status != EFI_SUCCESS) {
    ReportNotStarted(Private, Fv, File, PEI_DEBUG_SKIP_LOAD_FAILED, Status, LoaderStatus);
  } else if ((Status = VerifyPeim(Private, Record->FvHeader, File)) == EFI_SECURITY_VIOLATION) {
    ReportNotStarted(Private, Fv, File, PEI_DEBUG_SKIP_SECURITY, Status);
  } else if (AuthenticationState != 0) {
    ReportNotStarted(Private, Fv, File, PEI_DEBUG_SKIP_AUTHENTICATION, AuthenticationState);
  } else {
    Record->PeimState[Peim] = PEIM_STATE_DISPATCHED;
    Record->Waiting &= ~PeimBit(Peim);
    Record->Recheck &= ~PeimBit(Peim);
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

// One visit of a pass to a volume. It evaluates the depex only of the
// waiting PEIMs that may have turned: those it could not follow, and those
// that wait for a GUID that appeared or disappeared since the last visit
// or, later in the volume, during this one. The others are false still and
// are passed over without a word: the debug agent heard why when their
// depex was last found false. So a long chain in reverse order costs each
// pass a few steps a volume, not a step a PEIM.
VOID VisitVolume(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_CORE_PRIVATE *Private, UINT32 Fv) {
  Private->CurrentFv = Fv;
  if (!Private->Fv[Fv].Scanned) ScanVolume(Private, Fv);
  PEI_CORE_FV_RECORD *Table = &Private->Fv[Fv];
  Private->AprioriCount = Table->AprioriCount;
  // A pass resumed after the switch knows not what changed since the
  // earlier stretch began and evaluates every PEIM that can turn. It keeps
  // the count at which that stretch began: the PEIMs before the resume
  // point were judged then, and what the memory PEIM, the switch and the
  // post-memory hooks installed since must reach them in the next pass.
  UINT32 First = Private->CurrentPeim;
  UINT64 Range = Table->Waiting & PeimsFrom(First);
  UINT64 Candidates;
  if (First != 0) {
    Candidates = Range & (Table->Recheck | Table->OnKey);
  } else {
    Candidates = Range & (Table->Recheck | ChangedWaiters(Private, Table, Table->VisitedAt));
    Table->VisitedAt = Private->PpiChanges;
  }
  UINT32 Seen = Private->PpiChanges;
  UINT64 Evaluated = 0;
  while (Candidates != 0) {
    UINT32 Peim = LowestPeim(Candidates);
    Candidates &= Candidates - 1;
    // The waiting PEIMs passed over so far wait for a later pass: said now,
    // as the switch to memory that this PEIM may bring resumes past them.
    if ((Range & Table->Waiting & ~Evaluated & (PeimBit(Peim) - 1)) != 0) Private->PeimDeferred = TRUE;
    Evaluated |= PeimBit(Peim);
    DispatchPeim(SecCoreData, Private, Fv, Peim);
    // What this PEIM installed may turn a later PEIM of the volume in this
    // same pass; the earlier ones see it in the next.
    if (Private->PpiChanges != Seen) {
      Candidates |= ChangedWaiters(Private, Table, Seen) & Table->Waiting & PeimsFrom(Peim + 1);
      Seen = Private->PpiChanges;
    }
  }
  if ((Range & Table->Waiting & ~Evaluated) != 0) Private->PeimDeferred = TRUE;
  Private->CurrentFile = nullptr;
  Private->CurrentPeim = 0;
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
    // The reinstall tells callback notifications on the loaded-image PPI
    // of the load; with none registered it would change nothing, its slot
    // and its data being the same, and is left out. It fails only without
    // a descriptor, which the core's entry reported.
    if (Private->LoadedImageDescriptor != nullptr &&
        PeiCallbackNotificationWaitsFor(Private, Private->LoadedImageDescriptor->Guid)) {
      (VOID) PeiReInstallPpi(PeiServices, Private->LoadedImageDescriptor, Private->LoadedImageDescriptor);
    }
    return EFI_SUCCESS;
  }
}

extern "C" EFI_STATUS EFIAPI PeiRegisterForShadow(EFI_PEI_FILE_HANDLE FileHandle) {
  PEI_CORE_PRIVATE *Private = PeiCorePrivateFromServices(ReadServicesPointer());
  if (FileHandle != Private->CurrentFile) return EFI_NOT_FOUND;
  // After the switch resumes past a volume's last PEIM, and until the pass
  // moves on, the position is one past the last state byte: a stale handle
  // from a post-memory callback must not write beyond it.
  if (Private->CurrentFv >= PEI_CORE_MAX_FV) return EFI_NOT_FOUND;
  PEI_CORE_FV_RECORD *Record = &Private->Fv[Private->CurrentFv];
  if (!Record->Scanned || Private->CurrentPeim >= Record->PeimCount) return EFI_NOT_FOUND;
  UINT8 *State = &Record->PeimState[Private->CurrentPeim];
  if (*State >= PEIM_STATE_REGISTER_FOR_SHADOW) return EFI_ALREADY_STARTED;
  *State = PEIM_STATE_REGISTER_FOR_SHADOW;
  return EFI_SUCCESS;
}

VOID PeiDispatcher(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_CORE_PRIVATE *Private) {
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
    for (UINT32 Fv = Private->CurrentFv; Fv < Private->FvCount; Fv++) VisitVolume(SecCoreData, Private, Fv);
    Private->CurrentFv = 0;
  } while (Private->PeimDeferred && Private->PeimStarted);
  DebugAgentEvent(PEI_DEBUG_EVENT_DISPATCH_ENDED, nullptr, 0);
}
