#include "core/pei_main.h"

#include "core/debug_events.h"
#include "core/dispatcher.h"
#include "core/firmware_volume.h"
#include "core/hob_list.h"
#include "core/image_loader.h"
#include "core/memory_services.h"
#include "core/ppi_database.h"
#include "core/status_codes.h"
#include "hooks/hook_lists.h"
#include "platform/base_lib.h"
#include "platform/guid_hob.h"
#include "platform/primitives.h"
#include "platform/services_pointer.h"
#include "ppi/dxe_ipl.h"
#include "ppi/load_file.h"
#include "ppi/permanent_memory.h"

namespace {

constexpr EFI_GUID kLoadedImagePpiGuid = LOADED_IMAGE_PPI_GUID;
constexpr EFI_GUID kPermanentMemoryPpiGuid = EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID;
constexpr EFI_GUID kDxeIplPpiGuid = EFI_DXE_IPL_PPI_GUID;

// Serves as a pattern only: its interface depends on where the record lies, so PeiInitializeCore
// fills it in on a writable pool copy.
constinit CONST EFI_PEI_PPI_DESCRIPTOR kLoadedImageTemplate = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&kLoadedImagePpiGuid,
    nullptr,
};

// The interface is NULL because the installation itself is the message; PeiLocateFirstPpi
// therefore returns NULL for this GUID even once it is installed.
constinit CONST EFI_PEI_PPI_DESCRIPTOR kPermanentMemoryDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&kPermanentMemoryPpiGuid,
    nullptr,
};

constexpr EFI_GUID kPostMemoryCallbackHobGuid = POST_MEMORY_CALLBACK_HOB_GUID;
constexpr EFI_GUID kLoadFilePpiGuid = EFI_PEI_LOAD_FILE_PPI_GUID;

// The entries go on when a step fails, as the PI core does, but say so: a
// full PPI database would otherwise drop the core's own PPIs unseen.
VOID CheckStep(UINT32 Step, EFI_STATUS Status) {
  if (!EFI_ERROR(Status)) return;
  PEI_DEBUG_CORE_STEP_FAILED Event = {Step, (UINT32)Status};
  DebugAgentEvent(PEI_DEBUG_EVENT_CORE_STEP_FAILED, &Event, sizeof(Event));
}

}  // namespace

VOID PeiInitializeCoreRecord(PEI_CORE_PRIVATE *Private, CONST EFI_SEC_PEI_HAND_OFF *SecCoreData) {
  SetMem(Private, sizeof(*Private), 0);
  Private->Signature = PEI_CORE_SIGNATURE;
  CopyMem(&Private->ServicesTable, &gPeiServicesTemplate, sizeof(EFI_PEI_SERVICES));
  // This must address the record's own member: PeiCorePrivateFromServices finds the record by
  // subtracting that member's offset from the services pointer.
  Private->Services = &Private->ServicesTable;

  Private->SwitchPending = FALSE;
  Private->MemoryInstalled = FALSE;
  Private->TempRamBase = (UINTN)SecCoreData->PeiTemporaryRamBase;
  Private->TempRamEnd = Private->TempRamBase + SecCoreData->PeiTemporaryRamSize;
  Private->HobList = (EFI_HOB_HANDOFF_INFO_TABLE *)SecCoreData->PeiTemporaryRamBase;
  // The PHIT has to exist before any pool request, since PeiAllocatePool creates its blocks as
  // HOBs in this list.
  PeiCreateHandoffHob(Private->HobList, SecCoreData->PeiTemporaryRamSize);

  PeiInitializePpiDatabase(Private);
  WriteServicesPointer(PeiServicesOf(Private));
}

VOID PeiInitializeCore(PEI_CORE_PRIVATE *Private, CONST EFI_SEC_PEI_HAND_OFF *SecCoreData,
                       CONST EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  PeiInitializeCoreRecord(Private, SecCoreData);
  CONST EFI_PEI_SERVICES **PeiServices = PeiServicesOf(Private);
  if (PpiList != nullptr) CheckStep(PEI_DEBUG_STEP_SEC_PPIS, PeiInstallPpi(PeiServices, PpiList));

  // Without room in the pool there is no loaded-image PPI: the descriptor
  // stays NULL, which the switch to memory keeps and ReInstallPpi refuses.
  VOID *Descriptor = nullptr;
  EFI_STATUS Status = PeiAllocatePool(PeiServices, sizeof(EFI_PEI_PPI_DESCRIPTOR), &Descriptor);
  if (Status == EFI_SUCCESS) {
    Private->LoadedImageDescriptor = (EFI_PEI_PPI_DESCRIPTOR *)Descriptor;
    CopyMem(Private->LoadedImageDescriptor, &kLoadedImageTemplate, sizeof(EFI_PEI_PPI_DESCRIPTOR));
    Private->LoadedImageDescriptor->Ppi = &Private->LoadedImage;
    Status = PeiInstallPpi(PeiServices, Private->LoadedImageDescriptor);
  }
  CheckStep(PEI_DEBUG_STEP_LOADED_IMAGE_PPI, Status);

  CheckStep(PEI_DEBUG_STEP_SECURITY_NOTIFY, PeiInitializeSecurity(PeiServices));
  CheckStep(PEI_DEBUG_STEP_VOLUME_NOTIFY, PeiInitializeVolumes(PeiServices, SecCoreData));

  Private->ImageLoader = &gPeiImageLoader;
  Private->LoadFileDescriptor = &gPeiLoadFileDescriptor;
  CheckStep(PEI_DEBUG_STEP_LOAD_FILE_PPI, PeiInstallPpi(PeiServices, Private->LoadFileDescriptor));
}

namespace {

// Runs a PEIM's post-memory callback, reported like any other start of a
// PEIM's code.
VOID RunCallback(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE File, UINT64 Routine,
                 EFI_PHYSICAL_ADDRESS ImageAddress) {
  PEI_CORE_PRIVATE *Private = PeiCorePrivateFromServices(PeiServices);
  EFI_PEI_FV_HANDLE Volume = nullptr;
  UINT32 FvIndex = 0;
  // Without an owner the index stays 0; an owner that is not in the dispatch table gives FvCount,
  // one past the last record in use.
  if (PeiFindOwnerVolume(File, &Volume)) {
    while (FvIndex < Private->FvCount && Private->Fv[FvIndex].FvHeader != Volume) FvIndex++;
  }
  PeiCallPeim(Private, File, Volume, FvIndex, Routine, ImageAddress, PEI_DEBUG_START_POST_MEMORY_CALLBACK);
}

// Reloads each PEIM that asked to be told about memory and calls its
// callback in the fresh copy. Only the first LoadFile PPI is asked, and the
// load is not a dispatch: the loaded-image PPI is left as it is.
VOID RunPostMemoryCallbacks(CONST EFI_PEI_SERVICES **PeiServices) {
  VOID *Cursor = nullptr;
  for (VOID *Data = FindFirstGuidHob(PeiServices, &kPostMemoryCallbackHobGuid, &Cursor); Data != nullptr;
       Data = FindNextGuidHob(PeiServices, &kPostMemoryCallbackHobGuid, &Cursor)) {
    // A HOB too short for the record is skipped rather than read beyond its end.
    CONST EFI_HOB_GENERIC_HEADER *Header = (CONST EFI_HOB_GENERIC_HEADER *)((UINT8 *)Data - sizeof(EFI_HOB_GUID_TYPE));
    if (Header->HobLength < sizeof(EFI_HOB_GUID_TYPE) + sizeof(POST_MEMORY_CALLBACK_HOB)) continue;
    POST_MEMORY_CALLBACK_HOB Callback;
    CopyMem(&Callback, Data, sizeof(Callback));
    if (Callback.FileHandle == 0) continue;
    // Looked up anew for each HOB, so a callback that replaces the first LoadFile PPI affects the
    // loads after it.
    CONST EFI_PEI_LOAD_FILE_PPI *LoadFile =
        (CONST EFI_PEI_LOAD_FILE_PPI *)PeiLocateFirstPpi(PeiServices, &kLoadFilePpiGuid);
    if (LoadFile == nullptr) continue;
    EFI_PEI_FILE_HANDLE File = (EFI_PEI_FILE_HANDLE)(UINTN)Callback.FileHandle;
    EFI_PHYSICAL_ADDRESS ImageAddress = 0;
    UINT64 ImageSize = 0;
    EFI_PHYSICAL_ADDRESS EntryPoint = 0;
    UINT32 AuthenticationState = 0;
    if (LoadFile->LoadFile(LoadFile, File, &ImageAddress, &ImageSize, &EntryPoint, &AuthenticationState) !=
        EFI_SUCCESS) {
      continue;
    }
    // The HOB holds addresses in the earlier image, so the callback moves by the distance between
    // the entry points, with unsigned wrap-around. Entry 0xFFF01200 reloaded at 0x7E001200 turns
    // callback 0xFFF01500 into 0x7E001500. A distance of zero means there is no fresh copy, and
    // the callback is not run.
    UINT64 Delta = EntryPoint - (UINT64)Callback.EntryPoint;
    if (Delta == 0) continue;
    RunCallback(PeiServices, File, (UINT64)Callback.Callback + Delta, ImageAddress);
  }
}

VOID SecondEntry(PEI_CORE_PRIVATE *Private, CONST PEI_CORE_PRIVATE *Old) {
  CopyMem(Private, Old, sizeof(*Private));
  // The template of the image in memory replaces the services, but CpuIo
  // and PciCfg are the platform's, not the core's: they stay valid (the old
  // image stays mapped) until hook list B points them into the copy in
  // memory, and the hooks before those may already use them.
  EFI_PEI_CPU_IO_PPI *CpuIo = Private->ServicesTable.CpuIo;
  EFI_PEI_PCI_CFG2_PPI *PciCfg = Private->ServicesTable.PciCfg;
  CopyMem(&Private->ServicesTable, &gPeiServicesTemplate, sizeof(EFI_PEI_SERVICES));
  Private->ServicesTable.CpuIo = CpuIo;
  Private->ServicesTable.PciCfg = PciCfg;
  Private->Services = &Private->ServicesTable;
  CONST EFI_PEI_SERVICES **PeiServices = PeiServicesOf(Private);

  Private->SwitchPending = FALSE;
  WriteServicesPointer(PeiServices);
  // Everything the second entry needs now lies in permanent memory: the
  // record, the HOB list, the interrupt table and its services pointer,
  // the copy of SEC's hand-off. Temporary RAM can go before the first hook,
  // callback or PEIM runs from memory.
  TemporaryRamDone();

  if (Private->LoadedImageDescriptor != nullptr) Private->LoadedImageDescriptor->Ppi = &Private->LoadedImage;
  CheckStep(PEI_DEBUG_STEP_PERMANENT_MEMORY_PPI, PeiInstallPpi(PeiServices, &kPermanentMemoryDescriptor));

  Private->ImageLoader = &gPeiImageLoader;
  CheckStep(PEI_DEBUG_STEP_LOAD_FILE_IN_MEMORY,
            PeiReInstallPpi(PeiServices, Private->LoadFileDescriptor, &gPeiLoadFileDescriptor));
  Private->LoadFileDescriptor = &gPeiLoadFileDescriptor;

  RunHookList(PeiServices, RunPostMemoryHooks);
  RunPostMemoryCallbacks(PeiServices);
}

// Calls the DXE IPL; a boot without one, or whose DXE IPL returns twice,
// halts here rather than call a missing interface. A DXE IPL that comes back
// found no DXE core it could load, but may have published volumes on its way
// (a recovery capsule's, the flash's volumes for DXE): their PEIMs are
// dispatched before it is asked once more.
[[nodiscard]] EFI_STATUS HandOff(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_CORE_PRIVATE *Private) {
  CONST EFI_PEI_SERVICES **PeiServices = PeiServicesOf(Private);
  if (!Private->MemoryInstalled) PeiReportCoreError(PeiServices, PEI_ERROR_MAJOR, PEI_CORE_EC_MEMORY_NOT_INSTALLED);

  CONST EFI_DXE_IPL_PPI *DxeIpl = (CONST EFI_DXE_IPL_PPI *)PeiLocateFirstPpi(PeiServices, &kDxeIplPpiGuid);
  if (DxeIpl == nullptr) {
    PeiReportCoreError(PeiServices, PEI_ERROR_MAJOR, PEI_CORE_EC_DXEIPL_NOT_FOUND);
    CpuDeadLoop();
  }
  DxeIpl->Entry(DxeIpl, (EFI_PEI_SERVICES **)PeiServices, Private->HobList);
  PeiDispatcher(SecCoreData, Private);
  DxeIpl->Entry(DxeIpl, (EFI_PEI_SERVICES **)PeiServices, Private->HobList);
  return EFI_NOT_FOUND;
}

// The second entry runs on the stack the switch made, called by whatever
// image the core's file holds: nothing waits there for it to return. SEC's
// hand-off lies in temporary RAM, which goes away: the entry keeps a copy
// for a later switch to hand on, in a frame of its own, so that the first
// entry's stack in temporary RAM does not carry it.
[[noreturn]] __attribute__((noinline)) VOID RunSecondEntry(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData,
                                                           CONST PEI_CORE_PRIVATE *Old) {
  EFI_SEC_PEI_HAND_OFF Sec;
  CopyMem(&Sec, SecCoreData, sizeof(Sec));
  PEI_CORE_PRIVATE Private;
  SecondEntry(&Private, Old);
  PeiDispatcher(&Sec, &Private);
  (VOID) HandOff(&Sec, &Private);
  CpuDeadLoop();
}

}  // namespace

VOID RunHookList(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEIM_ENTRY_POINT2 Runner) {
  if (Runner != nullptr) Runner(nullptr, PeiServices);
}

extern "C" EFI_STATUS EFIAPI PeiCore(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList,
                                     VOID *OldCoreData) {
  if (OldCoreData != nullptr) RunSecondEntry(SecCoreData, (CONST PEI_CORE_PRIVATE *)OldCoreData);
  PEI_CORE_PRIVATE Private;
  PeiInitializeCore(&Private, SecCoreData, PpiList);
  RunHookList(PeiServicesOf(&Private), RunPreMemoryHooks);
  PeiDispatcher(SecCoreData, &Private);
  return HandOff(SecCoreData, &Private);
}

extern "C" VOID EFIAPI PeiCoreEntryPoint(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData,
                                         CONST EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  PostCodeOut(POST_CODE_PEI_CORE_ENTRY);
  // The main routine returns only when the DXE IPL returned twice: its
  // EFI_NOT_FOUND leaves nothing to do but stop.
  (VOID) PeiCore(SecCoreData, PpiList, nullptr);
  CpuDeadLoop();
}
