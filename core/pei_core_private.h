// The core's private record. It lives on the stack of each entry's main
// routine and is reached from the PEI services pointer, which points at its
// Services member. It is copied byte for byte at the switch to memory.
#pragma once

#include <type_traits>

#include "pei_hob.h"
#include "pei_services.h"
#include "ppi/loaded_image.h"
#include "ppi/security2.h"

inline constexpr UINT32 PEI_CORE_SIGNATURE = 0x43696550;  // "PeiC"
inline constexpr UINT32 PEI_PPI_DATABASE_SLOTS = 128;
inline constexpr UINT32 PEI_CORE_MAX_FV = 8;
inline constexpr UINT32 PEI_CORE_MAX_PEIM_PER_FV = 64;

// PEIM states in a volume record.
inline constexpr UINT8 PEIM_STATE_NOT_DISPATCHED = 0;
inline constexpr UINT8 PEIM_STATE_DISPATCHED = 1;
inline constexpr UINT8 PEIM_STATE_REGISTER_FOR_SHADOW = 2;
inline constexpr UINT8 PEIM_STATE_DONE = 3;

// The database logs the 8-bit keys (PeiPpiGuidKey) of the last GUIDs that
// appeared or disappeared, so that the dispatcher evaluates again only the
// depex of a PEIM that waits for one of them.
inline constexpr UINT32 PEI_PPI_CHANGE_LOG = 16;

// One slot of the PPI database holds either kind of descriptor; their first
// two members line up, which the matching relies on.
union PEI_PPI_LIST_POINTERS {
  EFI_PEI_PPI_DESCRIPTOR *Ppi;
  EFI_PEI_NOTIFY_DESCRIPTOR *Notify;
  VOID *Raw;
};

struct PEI_CORE_FV_RECORD {
  EFI_PEI_FV_HANDLE FvHeader;
  UINT8 PeimState[PEI_CORE_MAX_PEIM_PER_FV];
  // File handles in dispatch order, as 32-bit addresses: every address the
  // firmware sees lies below 4 GiB, and the record lives in temporary RAM.
  UINT32 PeimFiles[PEI_CORE_MAX_PEIM_PER_FV];
  BOOLEAN Scanned;
  // Beside the list, what lets a pass evaluate only the depex that may have
  // turned since it last came here.
  UINT8 PeimCount;      // PEIMs in PeimFiles
  UINT8 AprioriCount;   // how many of them the a priori file put first
  UINT32 VisitedAt;     // PpiChanges when a pass last came to the volume
  UINT64 Waiting;       // PEIMs not started yet, a bit each
  UINT64 Recheck;       // waiting PEIMs whose depex is evaluated at every visit
  UINT64 OnKey;         // waiting PEIMs whose depex waits for one GUID, of key WaitKey[i]
  UINT64 KeyFilter[4];  // bit k set: some PEIM of OnKey may wait for key k
  UINT8 WaitKey[PEI_CORE_MAX_PEIM_PER_FV];
};
static_assert(PEI_CORE_MAX_PEIM_PER_FV == 64, "the masks have a bit for each PEIM");

inline EFI_PEI_FILE_HANDLE PeimFileAt(CONST PEI_CORE_FV_RECORD *Record, UINT32 Peim) {
  return (EFI_PEI_FILE_HANDLE)(UINTN)Record->PeimFiles[Peim];
}

struct PEI_IMAGE_LOADER;  // core/image_loader.h

struct PEI_CORE_PRIVATE {
  UINT32 Signature;
  EFI_PEI_SERVICES *Services;

  // PPI database: PPIs grow up from slot 0, notifications down from 127.
  INT32 InstalledCount;
  INT32 NotifyFloor;
  INT32 DispatchFloor;
  INT32 DispatchedInstalledCount;
  INT32 DispatchedFloor;
  PEI_PPI_LIST_POINTERS Entries[PEI_PPI_DATABASE_SLOTS];
  // GUIDs that appeared in or disappeared from the database so far, and the
  // keys of the last of them: change n at ChangeLog[n % PEI_PPI_CHANGE_LOG].
  UINT32 PpiChanges;
  UINT8 ChangeLog[PEI_PPI_CHANGE_LOG];

  // Dispatch table.
  UINT32 FvCount;
  PEI_CORE_FV_RECORD Fv[PEI_CORE_MAX_FV];
  UINT32 AprioriCount;  // of the volume being dispatched
  UINT32 CurrentFv;
  UINT32 CurrentPeim;
  EFI_PEI_FILE_HANDLE CurrentFile;
  BOOLEAN PeimDeferred;
  BOOLEAN PeimStarted;
  BOOLEAN ResumedAfterSwitch;

  // Volume list, as FfsFindNextVolume returns it.
  UINT32 VolumeCount;
  EFI_PEI_FV_HANDLE Volumes[PEI_CORE_MAX_FV];

  EFI_HOB_HANDOFF_INFO_TABLE *HobList;

  BOOLEAN SwitchPending;
  BOOLEAN MemoryInstalled;
  UINT64 MemoryBase;
  UINT64 StackSize;
  // From the lowest to the highest address of every range installed: what
  // an InstallPeiMemory after the first may not take again.
  UINT64 MemoryUsedBottom;
  UINT64 MemoryUsedTop;

  UINTN TempRamBase;
  UINTN TempRamEnd;

  CONST EFI_PEI_SECURITY2_PPI *SecurityPpi;

  EFI_PEI_SERVICES ServicesTable;

  CONST EFI_PEI_PPI_DESCRIPTOR *LoadFileDescriptor;
  CONST PEI_IMAGE_LOADER *ImageLoader;
  VOID *InMemoryReader;

  EFI_PEI_PPI_DESCRIPTOR *LoadedImageDescriptor;
  LOADED_IMAGE_PPI LoadedImage;
};
static_assert(std::is_trivially_copyable_v<PEI_CORE_PRIVATE>, "the record is copied byte for byte at the switch");
static_assert(std::is_standard_layout_v<PEI_CORE_PRIVATE>, "services pointer to record uses offsetof");

inline PEI_CORE_PRIVATE *PeiCorePrivateFromServices(CONST EFI_PEI_SERVICES **PeiServices) {
  return (PEI_CORE_PRIVATE *)((UINT8 *)PeiServices - offsetof(PEI_CORE_PRIVATE, Services));
}

inline CONST EFI_PEI_SERVICES **PeiServicesOf(PEI_CORE_PRIVATE *Private) {
  return (CONST EFI_PEI_SERVICES **)&Private->Services;
}
